// Plist: an owned libplist tree, for the device's own small files (its
// screen settings, the panel's settings, strokes, app Info.plists). Reads
// take XML or binary; writes are XML, atomically.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <optional>
#include <string>
#include <vector>

#include <plist/plist.h>

namespace simdev {

class Plist {
public:
    Plist() = default;
    explicit Plist(plist_t node) : node_(node) { }
    ~Plist() { reset(); }
    Plist(Plist&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    Plist& operator=(Plist&& other) noexcept;
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;

    static Plist dictionary() { return Plist(plist_new_dict()); }
    // An empty Plist when the file is missing, too large, does not parse or
    // has a shape the library cannot take safely.
    static Plist readFile(const std::string& path);
    // The same, or an error saying which: the file does not exist
    // (noSuchFile()), is not a file, is too large, is over one of the
    // property-list limits (named), or is not a property list.
    static CFExpected_np<Plist> read(const std::string& path);
    static Plist parse(const std::string& bytes);
    // The same, or an error saying why as read does, opened by `name`.
    static CFExpected_np<Plist> parse(const std::string& bytes, const std::string& name);

    CFExpected_np<> writeFile(const std::string& path) const;
    // The XML text; nullopt when the tree cannot be encoded.
    std::optional<std::string> toXml() const;

    plist_t get() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }
    bool isDictionary() const { return node_ && plist_get_node_type(node_) == PLIST_DICT; }

    // Dictionary set-up; the node passes to the dictionary.
    void set(const char* key, plist_t value) { plist_dict_set_item(node_, key, value); }
    void setString(const char* key, const std::string& value) { set(key, plist_new_string(value.c_str())); }
    void setReal(const char* key, double value) { set(key, plist_new_real(value)); }
    void setBool(const char* key, bool value) { set(key, plist_new_bool(value)); }

private:
    void reset();
    plist_t node_ = nullptr;
};

// Readers of borrowed nodes; nullopt for a missing node or another kind.
plist_t plistItem(plist_t dictionary, const char* key);
std::optional<std::string> plistString(plist_t node);
// Integers and reals alike.
std::optional<double> plistNumber(plist_t node);
std::optional<bool> plistBool(plist_t node);
// The items of an array node; empty for anything else.
std::vector<plist_t> plistArray(plist_t node);

} // namespace simdev
