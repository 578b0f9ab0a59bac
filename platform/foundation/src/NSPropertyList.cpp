/*
 * Turns property list bytes into Foundation objects and back, with libplist doing the parsing and
 * writing. Reading runs the shape check first, then lets the library build its node tree, and
 * convert() walks that tree into autoreleased objects. Writing goes the other way: toNode() builds
 * a tree from the objects and the library serializes it as XML or binary. The file loaders share
 * one helper that also demands a dictionary at the root and logs why a file was refused. Library
 * trees, iterators and keys are held by owning pointers, so an early return frees them.
 */
#include <Foundation/NSPropertyList.h>

#include "FileRead.h"
#include "PropertyListShape.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

// Freeing a node frees its children too, so only the root of a tree, or a node not yet put in a
// container, may be held by this owner.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

// An integer node holds 64 bits and, inside the library, whether they were
// stored unsigned. Only values with the top bit set need telling apart; the
// library's own XML text of the node says which it is.
bool integerIsUnsigned(plist_t node, uint64_t value)
{
    // Up to INT64_MAX the signed and unsigned readings agree, so the costly XML step is left out.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    PlistPtr copy(plist_copy(node));
    if (!copy)
        return false;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    if (!xml)
        return false;
    // With all 64 bits set, a signed node prints as -1 and an unsigned one as
    // 18446744073709551615, so the minus sign settles it. The view points into the library's
    // buffer and must be searched before that is freed.
    bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
    plist_to_xml_free(xml);
    return !negative;
}

// A node for an unsigned integer above INT64_MAX. The library's integer
// constructor marks every value signed, but its XML reader marks such a
// value unsigned, so the node is made by reading its XML text.
plist_t unsignedNode(uint64_t value)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>"
        + std::to_string(value) + "</integer></plist>";
    // Stays null when the text cannot be read, which toNode() passes on as a failure. Otherwise
    // the caller owns the node.
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    return node;
}

// Builds the object for `node`, autoreleased: nil for a node of a kind that
// has no object (its container leaves it out), nullopt when the tree is
// invalid.
std::optional<id> convert(plist_t node, int depth);

std::optional<id> convertArray(plist_t node, int depth)
{
    // The ids collected here are autoreleased, not owned, so the early returns below have nothing
    // to release.
    std::vector<id> items;
    uint32_t size = plist_array_get_size(node);
    plist_array_iter iter = nullptr;
    plist_array_new_iter(node, &iter);
    if (!iter)
        return std::nullopt;
    std::unique_ptr<void, MallocFree> iterOwner(iter);
    for (uint32_t i = 0; i < size; ++i) {
        plist_t child = nullptr;
        plist_array_next_item(node, iter, &child);
        if (!child)
            break;
        std::optional<id> value = convert(child, depth + 1);
        // An invalid child voids the whole array, while a nil child is only left out: 1, a UID
        // node and 2 become an array of 1 and 2.
        if (!value)
            return std::nullopt;
        if (*value)
            items.push_back(*value);
    }
    return reinterpret_cast<id>(NSArray::arrayWithVector(items));
}

std::optional<id> convertDictionary(plist_t node, int depth)
{
    std::vector<std::pair<id, id>> entries;
    // A key given twice keeps its last value, in its first place.
    std::unordered_map<std::string, size_t> seen;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (!iter)
        return std::nullopt;
    std::unique_ptr<void, MallocFree> iterOwner(iter);
    for (;;) {
        char* rawKey = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iter, &rawKey, &child);
        // The library allocates a new key string for each entry, and it has to be freed even when
        // the entry is skipped or refused.
        std::unique_ptr<char, MallocFree> keyOwner(rawKey);
        if (!child)
            break;
        if (!rawKey)
            return std::nullopt;
        std::optional<id> value = convert(child, depth + 1);
        if (!value)
            return std::nullopt;
        // Skipped before the key is recorded, so a repeated key whose later value has no object
        // keeps its earlier value.
        if (!*value)
            continue;
        std::string keyText(rawKey);
        // The size before the insertion is the index a new pair will take. For a=1, b=2, a=3 the
        // map holds a at 0 and b at 1; the third emplace finds a, so slot 0 is overwritten and the
        // result is a=3, b=2.
        auto [it, fresh] = seen.emplace(keyText, entries.size());
        if (fresh)
            entries.emplace_back(reinterpret_cast<id>(NSString::stringWithStdString(keyText)), *value);
        else
            entries[it->second].second = *value;
    }
    return reinterpret_cast<id>(NSDictionary::dictionaryWithUniqueEntries_np(entries));
}

std::optional<id> convert(plist_t node, int depth)
{
    // A null root, left when the library could not parse the bytes, ends up here as well.
    if (!node)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        // The root has depth 0, so containers may stand at depths 0 to NSPropertyListMaxDepth - 1.
        // That is the same number of levels the shape check allows counting from 1.
        return depth < NSPropertyListMaxDepth ? convertDictionary(node, depth) : std::nullopt;
    case PLIST_ARRAY:
        return depth < NSPropertyListMaxDepth ? convertArray(node, depth) : std::nullopt;
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (!text)
            return std::nullopt;
        // The length is passed on rather than found by a terminator, and the string object copies
        // the text, which belongs to the node.
        return reinterpret_cast<id>(NSString::stringWithStdString(std::string_view(text, length)));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return reinterpret_cast<id>(NSNumber::numberWithBool(value != 0));
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (integerIsUnsigned(node, value))
            return reinterpret_cast<id>(NSNumber::numberWithUnsignedLongLong(value));
        return reinterpret_cast<id>(NSNumber::numberWithLongLong(static_cast<int64_t>(value)));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return reinterpret_cast<id>(NSNumber::numberWithDouble(value));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // The library counts from the start of 2001, as the reference date does, so no offset is
        // added: 10 seconds and 500000 micros give 10.5.
        return reinterpret_cast<id>(NSDate::dateWithTimeIntervalSinceReferenceDate(seconds + micros / 1e6));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        // A null pointer with length 0 is empty data; only a null pointer with a length is a
        // failure.
        if (!bytes && length)
            return std::nullopt;
        return reinterpret_cast<id>(NSData::dataWithBytes(bytes, static_cast<size_t>(length)));
    }
    default:
        // A kind that has no object: nil, which is not a fault.
        return static_cast<id>(nullptr);
    }
}

NSDictionary* asDictionary(id object)
{
    if (!object || !reinterpret_cast<NSObject*>(object)->isKindOfClass(NSDictionary::class_()))
        return nullptr;
    return reinterpret_cast<NSDictionary*>(object);
}

// Builds a library node for `object`; null for an object of another kind.
plist_t toNode(id object, int depth)
{
    // A null result at any level makes the whole tree fail, so the depth bound refuses the object
    // instead of cutting it short.
    if (!object || depth > NSPropertyListMaxDepth)
        return nullptr;
    auto* o = reinterpret_cast<NSObject*>(object);
    if (o->isKindOfClass(NSString::class_()))
        return plist_new_string(reinterpret_cast<NSString*>(object)->UTF8String());
    if (o->isKindOfClass(NSNumber::class_())) {
        auto* n = reinterpret_cast<NSNumber*>(object);
        switch (n->kind()) {
        case NSNumber::Kind::Boolean:
            return plist_new_bool(n->boolValue());
        case NSNumber::Kind::Integer:
            if (n->isUnsigned_np() && n->unsignedLongLongValue() > static_cast<uint64_t>(INT64_MAX))
                return unsignedNode(n->unsignedLongLongValue());
            // A negative number goes in as its two's complement and comes out right because the
            // library marks the node signed: -1 is stored with all bits set and reads as -1.
            return plist_new_uint(n->unsignedLongLongValue());
        case NSNumber::Kind::Real:
            return plist_new_real(n->doubleValue());
        }
        return nullptr;
    }
    if (o->isKindOfClass(NSDate::class_())) {
        double t = reinterpret_cast<NSDate*>(object)->timeIntervalSinceReferenceDate();
        // Rounding down keeps the fraction from being negative: -1.25 becomes -2 seconds and
        // 750000 micros, which add up to -1.25 again.
        double whole = std::floor(t);
        if (!std::isfinite(t) || whole < std::numeric_limits<int32_t>::min()
            || whole > std::numeric_limits<int32_t>::max())
            return nullptr;
        auto micros = static_cast<int32_t>(std::lround((t - whole) * 1e6));
        // A fraction such as 0.9999999 rounds to 1000000 micros, a full second, so it is held at
        // 999999.
        return plist_new_date(static_cast<int32_t>(whole), std::min(micros, 999999));
    }
    if (o->isKindOfClass(NSData::class_())) {
        auto* d = reinterpret_cast<NSData*>(object);
        return plist_new_data(reinterpret_cast<const char*>(d->bytes()), d->length());
    }
    if (o->isKindOfClass(NSArray::class_())) {
        // Owned while it is being filled, so that a refused item frees the array with the children
        // already added.
        PlistPtr array(plist_new_array());
        for (id item : *reinterpret_cast<NSArray*>(object)) {
            plist_t child = toNode(item, depth + 1);
            if (!child)
                return nullptr;
            // The array takes over the child here, which is why the child is a raw pointer.
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    if (o->isKindOfClass(NSDictionary::class_())) {
        PlistPtr dict(plist_new_dict());
        for (auto& [key, value] : reinterpret_cast<NSDictionary*>(object)->entries()) {
            // Property list dictionaries have only string keys, so another kind of key fails the
            // whole tree.
            if (!reinterpret_cast<NSObject*>(key)->isKindOfClass(NSString::class_()))
                return nullptr;
            plist_t child = toNode(value, depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(dict.get(), reinterpret_cast<NSString*>(key)->UTF8String(), child);
        }
        return dict.release();
    }
    return nullptr;
}

} // namespace

CFExpected_np<> NSPropertyListShapeAcceptable_np(const void* bytes, size_t length)
{
    return plistshape::problem(static_cast<const uint8_t*>(bytes), length);
}

CFExpected_np<id> NSPropertyListFromData_np(const void* bytes, size_t length)
{
    // Must come before the library sees the bytes: it bounds their length, nesting and object
    // count, and refuses keys on which the library would abort.
    if (CFExpected_np<> shape = NSPropertyListShapeAcceptable_np(bytes, length); !shape)
        return CFFailure_np(shape.error());
    plist_t raw = nullptr;
    plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &raw);
    PlistPtr root(raw);
    // An invalid tree and a root of a kind without an object both become null and give the same
    // error.
    id object = convert(root.get(), 0).value_or(nullptr);
    if (!object)
        return CFFailure_np(CFError_np::plain("is not a property list"));
    return object;
}

namespace {

// The root dictionary of what was read, or nil with one log line saying why
// (nothing for a file that is not there).
NSDictionary* dictionaryFrom(const CFExpected_np<std::vector<uint8_t>>& read, std::string_view path)
{
    if (!read) {
        foundation::logRefusal("NSDictionary", path, read.error());
        return nullptr;
    }
    CFExpected_np<id> root = NSPropertyListFromData_np(read->data(), read->size());
    if (!root) {
        foundation::logRefusal("NSDictionary", path, root.error());
        return nullptr;
    }
    NSDictionary* dictionary = asDictionary(*root);
    if (!dictionary)
        foundation::logRefusal("NSDictionary", path, CFError_np::plain("its root is not a dictionary"));
    return dictionary;
}

} // namespace

// Both loaders cap the read at NSPropertyListReadLimit and return nil when the bytes are refused
// or the root is not a dictionary; they differ in how the path is read.
NSDictionary* NSDictionaryWithContentsOfRealFile_np(const std::string& path)
{
    return dictionaryFrom(CFFileReadPath_np(path, NSPropertyListReadLimit), path);
}

NSDictionary* NSDictionary::dictionaryWithContentsOfFile(const NSString* path)
{
    if (!path)
        return nullptr;
    return dictionaryFrom(foundation::readDeviceFile(path->str(), NSPropertyListReadLimit), path->str());
}

NSData* NSPropertyListSerialize_np(id root, NSPropertyListFormat_np format)
{
    PlistPtr node(toNode(root, 0));
    if (!node)
        return nullptr;
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == NSPropertyListFormat_np::Binary)
        plist_to_bin(node.get(), &bytes, &length);
    else
        plist_to_xml(node.get(), &bytes, &length);
    if (!bytes)
        return nullptr;
    // The data object is made before the library's buffer is freed, and each format has its own
    // free function.
    NSData* data = NSData::dataWithBytes(bytes, length);
    if (format == NSPropertyListFormat_np::Binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    return data;
}

bool NSPropertyListWriteFile_np(id root, const std::string& path, NSPropertyListFormat_np format)
{
    // Serialized in full before the file is touched, so an object that cannot be written leaves an
    // existing file as it was.
    NSData* data = NSPropertyListSerialize_np(root, format);
    return data && data->writeToRealFile_np(path, true);
}
