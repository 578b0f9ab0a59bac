#include "PropertyListShape.h"

#include <Foundation/NSPropertyList.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace plistshape {

namespace {

const char* const kMalformed = "is not a property list";

// The running totals of one check against the limits; the first limit
// passed is the problem.
class Tally {
public:
    // One more object, which decodes to `payload` bytes of text or data.
    bool object(uint64_t payload)
    {
        if (++objects_ > NSPropertyListMaxObjects)
            return overLimit("holds more than " + std::to_string(NSPropertyListMaxObjects) + " objects");
        if (payload > NSPropertyListMaxDecodedBytes - decoded_)
            return overLimit("holds more than " + std::to_string(NSPropertyListMaxDecodedBytes)
                             + " bytes of text and data");
        decoded_ += payload;
        return true;
    }

    // A container of `count` entries (keys, for a dictionary) at `depth`
    // (the outermost is 1).
    bool container(bool dictionary, uint64_t count, size_t depth)
    {
        if (depth > static_cast<size_t>(NSPropertyListMaxDepth))
            return overLimit("is nested deeper than " + std::to_string(NSPropertyListMaxDepth) + " levels");
        if (dictionary && count > NSPropertyListMaxDictionaryCount)
            return overLimit("has a dictionary of more than " + std::to_string(NSPropertyListMaxDictionaryCount)
                             + " keys");
        if (!dictionary && count > NSPropertyListMaxArrayCount)
            return overLimit("has an array of more than " + std::to_string(NSPropertyListMaxArrayCount) + " entries");
        return true;
    }

    // Markup the check does not take.
    bool fail(std::string why) { return refuse(CFError_np::plain(std::move(why))); }
    // A list over one of the limits.
    bool overLimit(std::string why) { return refuse(CFError_np::system(E2BIG, std::move(why))); }

    CFExpected_np<> problem;

private:
    bool refuse(CFError_np error)
    {
        if (problem)
            problem = CFFailure_np(std::move(error));
        return false;
    }

    uint64_t objects_ = 0;
    uint64_t decoded_ = 0;
};

bool equalsFolded(std::string_view text, std::string_view lowerWord)
{
    if (text.size() != lowerWord.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i])
            return false;
    }
    return true;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The elements of a property list in XML that decode to an object.
bool isObjectElement(std::string_view name)
{
    for (std::string_view kind :
         { "array", "dict", "key", "string", "integer", "real", "true", "false", "date", "data" }) {
        if (equalsFolded(name, kind))
            return true;
    }
    return false;
}

// Nesting, objects and entries of XML, from its tags. Markup that another
// reader could split differently (quotes left open inside a tag, '<' or '>'
// inside a comment, a declaration or a CDATA section, NUL bytes, a closing
// tag of another container than the one open) is refused. Decoded text is
// never longer than the markup, which the read limit already bounds. Every
// object element counts, wherever it stands, and every key or value inside
// a container counts as an entry of the innermost one open: that can only
// count more than the library builds.
void xmlCheck(std::string_view xml, Tally& tally)
{
    if (xml.find('\0') != std::string_view::npos) {
        tally.fail(kMalformed);
        return;
    }
    struct Open {
        bool dictionary;
        uint64_t entries;
    };
    std::vector<Open> open;
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        std::string_view rest = xml.substr(i);
        auto skipBlock = [&](std::string_view opening, std::string_view close, std::string_view forbidden) {
            size_t end = rest.find(close, opening.size());
            if (end == std::string_view::npos)
                return false;
            std::string_view inside = rest.substr(opening.size(), end - opening.size());
            if (inside.find_first_of(forbidden) != std::string_view::npos)
                return false;
            i += end + close.size();
            return true;
        };
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            bool skipped = rest.starts_with("<?") ? skipBlock("<?", "?>", "<>")
                : rest.starts_with("<!--")        ? skipBlock("<!--", "-->", "<>")
                : rest.starts_with("<![CDATA[")   ? skipBlock("<![CDATA[", "]]>", "<>")
                                                  : skipBlock("<!", ">", "<[]");
            if (!skipped) {
                tally.fail(kMalformed);
                return;
            }
            continue;
        }

        size_t end = rest.find('>');
        if (end == std::string_view::npos) {
            tally.fail(kMalformed);
            return;
        }
        std::string_view tag = rest.substr(1, end - 1);
        size_t doubleQuotes = 0;
        size_t singleQuotes = 0;
        for (char c : tag) {
            doubleQuotes += c == '"';
            singleQuotes += c == '\'';
        }
        if (tag.find('<') != std::string_view::npos || doubleQuotes % 2 || singleQuotes % 2) {
            tally.fail(kMalformed);
            return;
        }
        i += end + 1;

        bool closing = tag.starts_with('/');
        std::string_view body = closing ? tag.substr(1) : tag;
        size_t nameLength = 0;
        while (nameLength < body.size() && isLetter(body[nameLength]))
            nameLength++;
        std::string_view name = body.substr(0, nameLength);
        bool array = equalsFolded(name, "array");
        bool dictionary = equalsFolded(name, "dict");
        if (closing) {
            if (!array && !dictionary)
                continue;
            if (open.empty() || open.back().dictionary != dictionary) {
                tally.fail(kMalformed);
                return;
            }
            open.pop_back();
            continue;
        }
        if (!isObjectElement(name))
            continue;
        if (!tally.object(0))
            return;
        if (!open.empty()) {
            Open& parent = open.back();
            bool isKey = equalsFolded(name, "key");
            if (parent.dictionary == isKey && !tally.container(parent.dictionary, ++parent.entries, open.size()))
                return;
        }
        if (!array && !dictionary)
            continue;
        // Only "<array/>" (a slash right before '>') is empty; a slash
        // anywhere else could be read either way.
        bool empty = body.ends_with('/');
        if (body.substr(0, body.size() - (empty ? 1 : 0)).find('/') != std::string_view::npos) {
            tally.fail(kMalformed);
            return;
        }
        if (empty)
            continue;
        open.push_back({ dictionary, 0 });
        if (!tally.container(dictionary, 0, open.size()))
            return;
    }
}

class BinaryList {
public:
    BinaryList(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) { }

    // Reads the trailer; false when it does not describe a table inside the
    // bytes.
    bool open()
    {
        if (length_ < 8 + 32)
            return false;
        const uint8_t* trailer = bytes_ + length_ - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objects_ = readBig(trailer + 8, 8);
        top_ = readBig(trailer + 16, 8);
        uint64_t table = readBig(trailer + 24, 8);
        end_ = length_ - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return false;
        if (objects_ == 0 || top_ >= objects_ || table < 8 || table > end_)
            return false;
        if (objects_ > (end_ - table) / offsetSize_)
            return false;
        table_ = bytes_ + table;
        return true;
    }

    uint64_t top() const { return top_; }

    // What the walk needs of one object. For a container: where its
    // references are and how many (twice its size for a dictionary, keys
    // first). For text and data: how many bytes they decode to. False when
    // the object does not lie inside the bytes.
    struct Object {
        const uint8_t* refs = nullptr;
        uint64_t refCount = 0;
        bool container = false;
        bool dictionary = false;
        bool string = false;
        uint64_t payload = 0;
    };
    bool object(uint64_t index, Object& out) const
    {
        out = Object {};
        uint64_t at = 0;
        uint8_t kind = 0;
        uint64_t size = 0;
        if (!header(index, kind, size, at))
            return false;
        uint64_t room = end_ - at;
        switch (kind) {
        case 0x4:
            out.payload = size;
            return size <= room;
        case 0x5:
        case 0x6:
            // UTF-16 text becomes up to three bytes per unit.
            out.string = true;
            out.payload = kind == 0x5 ? size : size * 3;
            return size <= room / (kind == 0x5 ? 1 : 2);
        case 0xA:
        case 0xC:
        case 0xD:
            out.container = true;
            out.dictionary = kind == 0xD;
            if (size > room / refSize_ / (out.dictionary ? 2 : 1))
                return false;
            out.refs = bytes_ + at;
            out.refCount = out.dictionary ? size * 2 : size;
            return true;
        default:
            return true;
        }
    }

    uint64_t reference(const uint8_t* refs, uint64_t index) const { return readBig(refs + index * refSize_, refSize_); }

    // Whether the string object holds no NUL character: the library asserts
    // (and so aborts) on a dictionary key that holds one.
    bool withoutNul(uint64_t index) const
    {
        uint64_t at = 0;
        uint8_t kind = 0;
        uint64_t size = 0;
        if (!header(index, kind, size, at))
            return false;
        unsigned unit = kind == 0x5 ? 1 : 2;
        for (uint64_t i = 0; i < size; ++i) {
            if (readBig(bytes_ + at + i * unit, unit) == 0)
                return false;
        }
        return true;
    }

    uint64_t objectCount() const { return objects_; }

private:
    // An object's kind (the marker's high half), its size (the low half, or
    // the integer after it) and where its contents begin.
    bool header(uint64_t object, uint8_t& kind, uint64_t& size, uint64_t& at) const
    {
        if (object >= objects_)
            return false;
        uint64_t offset = readBig(table_ + object * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= end_)
            return false;
        uint8_t marker = bytes_[offset];
        kind = marker >> 4;
        size = marker & 0x0F;
        at = offset + 1;
        // Only collections and strings keep their size this way.
        bool sized = kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD;
        if (sized && size == 0x0F) {
            if (at >= end_)
                return false;
            uint8_t intMarker = bytes_[at];
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
                return false;
            unsigned width = 1u << (intMarker & 0x0F);
            if (at + 1 + width > end_)
                return false;
            size = readBig(bytes_ + at + 1, width);
            at += 1 + width;
        }
        return true;
    }

    static uint64_t readBig(const uint8_t* p, unsigned width)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    const uint8_t* bytes_;
    size_t length_;
    uint64_t end_ = 0;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    uint64_t objects_ = 0;
    uint64_t top_ = 0;
    const uint8_t* table_ = nullptr;
};

// Walks the tree the library would build, without recursion: every
// reference is followed as the library follows it, so shared objects count
// once per reference.
void binaryCheck(const uint8_t* bytes, size_t length, Tally& tally)
{
    BinaryList list(bytes, length);
    if (!list.open()) {
        tally.fail(kMalformed);
        return;
    }
    // A writer stores each object once, so a table longer than the object
    // limit is over it already.
    if (list.objectCount() > NSPropertyListMaxObjects) {
        tally.overLimit("holds more than " + std::to_string(NSPropertyListMaxObjects) + " objects");
        return;
    }
    struct Frame {
        const uint8_t* refs;
        uint64_t count;
        uint64_t next;
        bool dictionary;
    };
    std::vector<Frame> stack;
    // Budget first, then the key's text is looked at: a key shared by many
    // references costs its length once per reference only up to the budget.
    auto enter = [&](uint64_t index, bool key) {
        BinaryList::Object o;
        if (!list.object(index, o))
            return tally.fail(kMalformed);
        if (!tally.object(o.payload))
            return false;
        if (key && (!o.string || !list.withoutNul(index)))
            return tally.fail("has a dictionary key that is not plain text");
        if (!o.container)
            return true;
        uint64_t entries = o.dictionary ? o.refCount / 2 : o.refCount;
        if (!tally.container(o.dictionary, entries, stack.size() + 1))
            return false;
        if (o.refCount > 0)
            stack.push_back({ o.refs, o.refCount, 0, o.dictionary });
        return true;
    };
    if (!enter(list.top(), false))
        return;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.count) {
            stack.pop_back();
            continue;
        }
        bool key = top.dictionary && top.next < top.count / 2;
        uint64_t child = list.reference(top.refs, top.next++);
        if (!enter(child, key))
            return;
    }
}

} // namespace

CFExpected_np<> problem(const uint8_t* bytes, size_t length)
{
    if (!bytes || length == 0)
        return CFFailure_np("is empty");
    if (length > NSPropertyListReadLimit)
        return CFFailure_np(
            CFError_np::system(E2BIG, "is larger than " + std::to_string(NSPropertyListReadLimit) + " bytes"));
    Tally tally;
    if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0)
        binaryCheck(bytes, length, tally);
    else
        xmlCheck(std::string_view(reinterpret_cast<const char*>(bytes), length), tally);
    return tally.problem;
}

} // namespace plistshape
