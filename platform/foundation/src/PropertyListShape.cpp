#include "PropertyListShape.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace plistshape {

namespace {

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

// Nesting of <array> and <dict> in XML. Markup that another reader could
// split differently (quotes left open inside a tag, '<' or '>' inside a
// comment, a declaration or a CDATA section, NUL bytes) is refused.
bool xmlAcceptable(std::string_view xml, int maxDepth)
{
    if (xml.find('\0') != std::string_view::npos)
        return false;
    int depth = 0;
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        std::string_view rest = xml.substr(i);
        auto skipBlock = [&](std::string_view open, std::string_view close, std::string_view forbidden) {
            size_t end = rest.find(close, open.size());
            if (end == std::string_view::npos)
                return false;
            std::string_view inside = rest.substr(open.size(), end - open.size());
            if (inside.find_first_of(forbidden) != std::string_view::npos)
                return false;
            i += end + close.size();
            return true;
        };
        if (rest.starts_with("<?")) {
            if (!skipBlock("<?", "?>", "<>"))
                return false;
            continue;
        }
        if (rest.starts_with("<!--")) {
            if (!skipBlock("<!--", "-->", "<>"))
                return false;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skipBlock("<![CDATA[", "]]>", "<>"))
                return false;
            continue;
        }
        if (rest.starts_with("<!")) {
            if (!skipBlock("<!", ">", "<[]"))
                return false;
            continue;
        }

        size_t end = rest.find('>');
        if (end == std::string_view::npos)
            return false;
        std::string_view tag = rest.substr(1, end - 1);
        if (tag.find('<') != std::string_view::npos)
            return false;
        size_t doubleQuotes = 0;
        size_t singleQuotes = 0;
        for (char c : tag) {
            doubleQuotes += c == '"';
            singleQuotes += c == '\'';
        }
        if (doubleQuotes % 2 || singleQuotes % 2)
            return false;
        i += end + 1;

        bool closing = tag.starts_with('/');
        std::string_view body = closing ? tag.substr(1) : tag;
        size_t nameLength = 0;
        while (nameLength < body.size() && isLetter(body[nameLength]))
            nameLength++;
        std::string_view name = body.substr(0, nameLength);
        if (!equalsFolded(name, "array") && !equalsFolded(name, "dict"))
            continue;
        if (closing) {
            if (--depth < 0)
                return false;
            continue;
        }
        // Only "<array/>" (a slash right before '>') is empty; a slash
        // anywhere else could be read either way.
        bool empty = body.ends_with('/');
        if (body.substr(0, body.size() - (empty ? 1 : 0)).find('/') != std::string_view::npos)
            return false;
        if (!empty && ++depth > maxDepth)
            return false;
    }
    return true;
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

    // The references a container object holds: `refs` points at them and
    // `count` says how many. Leaves give count 0. False when the object does
    // not lie inside the bytes.
    // `dictionary` tells whether the first half of them are keys.
    bool children(uint64_t object, const uint8_t*& refs, uint64_t& count, bool& dictionary) const
    {
        count = 0;
        dictionary = false;
        uint64_t at = 0;
        uint8_t kind = 0;
        uint64_t size = 0;
        if (!header(object, kind, size, at))
            return false;
        // Arrays, sets and dictionaries; everything else has no references.
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true;
        dictionary = kind == 0xD;
        uint64_t refCount = kind == 0xD ? size * 2 : size;
        if (kind == 0xD && size > UINT64_MAX / 2)
            return false;
        if (refCount > (end_ - at) / refSize_)
            return false;
        refs = bytes_ + at;
        count = refCount;
        return true;
    }

    uint64_t reference(const uint8_t* refs, uint64_t index) const { return readBig(refs + index * refSize_, refSize_); }

    // Whether the object is a string without NUL characters: the library
    // asserts (and so aborts) on a dictionary key that holds one.
    bool isPlainString(uint64_t object) const
    {
        uint64_t at = 0;
        uint8_t kind = 0;
        uint64_t size = 0;
        if (!header(object, kind, size, at))
            return false;
        unsigned unit = kind == 0x5 ? 1 : kind == 0x6 ? 2 : 0;
        if (unit == 0 || size > (end_ - at) / unit)
            return false;
        for (uint64_t i = 0; i < size; ++i) {
            if (readBig(bytes_ + at + i * unit, unit) == 0)
                return false;
        }
        return true;
    }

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
bool binaryAcceptable(const uint8_t* bytes, size_t length, int maxDepth)
{
    BinaryList list(bytes, length);
    if (!list.open())
        return false;
    struct Frame {
        const uint8_t* refs;
        uint64_t count;
        uint64_t next;
    };
    std::vector<Frame> stack;
    uint64_t nodes = 0;
    auto enter = [&](uint64_t object) {
        if (++nodes > length)
            return false;
        Frame frame { nullptr, 0, 0 };
        bool dictionary = false;
        if (!list.children(object, frame.refs, frame.count, dictionary))
            return false;
        for (uint64_t k = 0; dictionary && k < frame.count / 2; ++k) {
            if (!list.isPlainString(list.reference(frame.refs, k)))
                return false;
        }
        if (frame.count == 0)
            return true;
        if (static_cast<int>(stack.size()) >= maxDepth)
            return false;
        stack.push_back(frame);
        return true;
    };
    if (!enter(list.top()))
        return false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.count) {
            stack.pop_back();
            continue;
        }
        uint64_t child = list.reference(top.refs, top.next++);
        if (!enter(child))
            return false;
    }
    return true;
}

} // namespace

bool acceptable(const uint8_t* bytes, size_t length, int maxDepth)
{
    if (!bytes || length == 0)
        return false;
    if (length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0)
        return binaryAcceptable(bytes, length, maxDepth);
    return xmlAcceptable(std::string_view(reinterpret_cast<const char*>(bytes), length), maxDepth);
}

} // namespace plistshape
