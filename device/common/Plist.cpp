/*
 * Turns bytes or files into an owned libplist tree and back into XML. The reading paths meet in
 * the two-argument parse, which checks the shape of the bytes before libplist builds nodes; the
 * one-argument forms drop the error and give an empty Plist. The free functions below look into a
 * tree without owning it, so the nodes they return are valid only while the Plist that holds them
 * lives and keeps that item.
 */
#include "Plist.h"

#include "Files.h"

#include <Foundation/NSPropertyList.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace simdev {

Plist& Plist::operator=(Plist&& other) noexcept
{
    // Without this check a self-move would free the tree and leave the object empty.
    if (this != &other) {
        reset();
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

void Plist::reset()
{
    if (node_)
        plist_free(node_);
    node_ = nullptr;
}

Plist Plist::parse(const std::string& bytes)
{
    CFExpected_np<Plist> parsed = parse(bytes, {});
    return parsed ? std::move(*parsed) : Plist();
}

CFExpected_np<Plist> Plist::parse(const std::string& bytes, const std::string& name)
{
    // Bundles and strokes files come from outside: a shape the library
    // cannot take safely (deep nesting, self-multiplying binary lists) or a
    // list over the platform's limits (NSPropertyList.h) is refused before
    // it sees the bytes.
    plist_t node = nullptr;
    // Empty input goes to neither the shape check nor the parser, so node stays null and the call
    // ends in the failure below.
    CFExpected_np<> shape
        = bytes.empty() ? CFExpected_np<>() : NSPropertyListShapeAcceptable_np(bytes.data(), bytes.size());
    if (!bytes.empty() && shape)
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    if (!node) {
        // A list over one of the limits (NSPropertyList.h) says which.
        if (!shape && shape.error().code == E2BIG)
            return CFFailure_np(name + " " + shape.error().message + ", past the limit of a property list");
        return CFFailure_np(name + " is not a property list (XML or binary)");
    }
    // From here the Plist owns the node and frees it; nothing between the parse and this line may
    // return without doing so.
    return Plist(node);
}

Plist Plist::readFile(const std::string& path)
{
    auto bytes = simdev::readFile(path, NSPropertyListReadLimit);
    return bytes ? parse(*bytes) : Plist();
}

CFExpected_np<Plist> Plist::read(const std::string& path)
{
    std::error_code ec;
    // The error_code overload does not throw. It follows symbolic links, so a link to a regular
    // file is accepted, while a directory gets its own message below.
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return CFFailure_np(CFError_np::system(ENOENT, path + " does not exist"));
    if (!std::filesystem::is_regular_file(status))
        return CFFailure_np(path + " is not a file");
    auto bytes = simdev::readFile(path, NSPropertyListReadLimit);
    if (!bytes)
        return CFFailure_np(path + " cannot be read or is larger than " + std::to_string(NSPropertyListReadLimit)
                            + " bytes");
    return parse(*bytes, path);
}

std::optional<std::string> Plist::toXml() const
{
    char* xml = nullptr;
    uint32_t length = 0;
    // An empty Plist skips the encoder, so xml stays null and the result is nullopt.
    if (node_)
        plist_to_xml(node_, &xml, &length);
    if (!xml)
        return std::nullopt;
    std::string bytes(xml, length);
    // The encoder's buffer belongs to the caller, so it is freed once its text has been copied.
    std::free(xml);
    return bytes;
}

CFExpected_np<> Plist::writeFile(const std::string& path) const
{
    // The whole text is encoded before the path is touched, so a tree that cannot be encoded
    // leaves an existing file as it was.
    auto bytes = toXml();
    if (!bytes)
        return CFFailure_np("cannot encode " + path);
    return writeFileAtomically(path, *bytes);
}

// Gives null for a null node or one that is not a dictionary, and the readers below take null.
// Calls can therefore be nested without checks: a number looked up in an empty Plist is simply
// nullopt.
plist_t plistItem(plist_t dictionary, const char* key)
{
    if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dictionary, key);
}

std::optional<std::string> plistString(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    // By pointer and length: a string may hold a NUL byte (binary lists
    // carry any bytes), which the copying getter stops the process over.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text)
        return std::nullopt;
    return std::string(text, size_t(length));
}

std::optional<double> plistNumber(plist_t node)
{
    if (!node)
        return std::nullopt;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    // A stored 2^64 - 5 is read back as -5.
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist 2.2 keeps negative integers as their two's complement.
        return static_cast<double>(static_cast<int64_t>(value));
    }
    return std::nullopt;
}

std::optional<bool> plistBool(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::vector<plist_t> plistArray(plist_t node)
{
    std::vector<plist_t> items;
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return items;
    uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i)
        items.push_back(plist_array_get_item(node, i));
    return items;
}

} // namespace simdev
