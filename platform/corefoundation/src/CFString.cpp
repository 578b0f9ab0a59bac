// Strings: the runtime class behind CFStringRef and NSString, the constant
// strings of CFSTR, and the C functions over them.
#include <CoreFoundation/CFString_np.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Strings hold the UTF-8 bytes they were made from, and nothing here changes them after creation.
// CFStringCreateWithCString and CFStringCreateWithBytes check the bytes through createFromBytes
// before __CFString::create copies them, while __CFStringMakeConstantString copies its text
// unchecked and shares one object per text. Length and search count in UTF-16 units, which are
// decoded afresh from the bytes when needed; equality, hashing and C string output work on the
// bytes directly.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The UTF-16 code units of UTF-8 `bytes`; each byte that does not begin a
// well-formed sequence becomes one U+FFFD.
std::u16string utf16Units(std::string_view bytes)
{
    std::u16string units;
    // Enough for any input: a sequence of one to three bytes gives one unit, four bytes give two,
    // and a bad byte gives one.
    units.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // The count of continuation bytes the lead byte announces; 4 marks a byte that cannot
        // begin a sequence, such as a stray 0x82.
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 0) {
            units.push_back(b);
            ++i;
            continue;
        }
        // Payload bits of the lead byte, to which each continuation byte adds six. E2 82 AC starts
        // as 0x2, becomes 0x82, then 0x20AC.
        uint32_t code = extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
        // The length test keeps bytes[i + k] inside the view. Rejecting an extra of 4 here also
        // keeps the lookup in least[] within its four entries.
        bool wellFormed = extra <= 3 && bytes.size() - i > extra;
        for (size_t k = 1; wellFormed && k <= extra; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            wellFormed = (c & 0xC0) == 0x80;
            code = (code << 6) | (c & 0x3F);
        }
        // The smallest code each length may carry, indexed by extra. C0 80 decodes to 0, below
        // 0x80, so it is overlong and refused.
        static const uint32_t least[] = { 0, 0x80, 0x800, 0x10000 };
        if (wellFormed)
            wellFormed = code >= least[extra] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        // Only the one byte is skipped, so those after it are tried on their own: E2 82 41 gives
        // U+FFFD, U+FFFD, 'A'.
        if (!wellFormed) {
            units.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Codes beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return units;
}

// Whether `bytes` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        size_t extra;
        uint32_t min;
        uint32_t code;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end is invalid, and the loop below relies on this test to stay
        // in bounds.
        if (bytes.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        // The rules must match those in utf16Units, or text accepted here would decode with U+FFFD
        // in it. ED A0 80, for one, gives 0xD800 and is refused.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isASCII(std::string_view bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Whether the text can be handed out as `encoding` as it is stored.
bool representable(std::string_view text, CFStringEncoding encoding)
{
    if (encoding == kCFStringEncodingUTF8)
        return true;
    // ASCII text has the same bytes in UTF-8, so it needs no conversion; other encodings would,
    // and are refused.
    if (encoding == kCFStringEncodingASCII)
        return isASCII(text);
    return false;
}

// A new string of `bytes` read as `encoding`; NULL when they are not valid
// in it or the encoding is not one this platform reads.
CFStringRef createFromBytes(std::string_view bytes, CFStringEncoding encoding)
{
    bool valid = encoding == kCFStringEncodingUTF8 ? isUTF8(bytes)
        : encoding == kCFStringEncodingASCII       ? isASCII(bytes)
                                                   : false;
    return valid ? __CFString::create(bytes) : nullptr;
}

// The class check must come before the cast, since str() may only be read from a string object.
// Texts are compared byte by byte without normalization, so a precomposed é (C3 A9) differs from e
// followed by a combining accent (65 CC 81).
bool stringIsEqual(id self, SEL, id other)
{
    if (self == other)
        return true;
    if (!other || !reinterpret_cast<NSObject*>(other)->isKindOfClass(__CFString::class_()))
        return false;
    return reinterpret_cast<__CFString*>(self)->str() == reinterpret_cast<__CFString*>(other)->str();
}

// Hashes the same bytes that stringIsEqual compares, so equal strings get equal hashes. Change the
// two together, or lookups by key will miss.
size_t stringHash(id self, SEL) { return std::hash<std::string> {}(reinterpret_cast<__CFString*>(self)->str()); }

void setupString(Class c)
{
    class_addMethod(c, "isEqual:"_sel, imp_cast(&stringIsEqual), "B@:@");
    class_addMethod(c, "hash"_sel, imp_cast(&stringHash), "Q@:");
}

} // namespace

OBJC_IMPLEMENT_AS(__CFString, "NSString", NSObject, &setupString)

__CFString* __CFString::create(std::string_view text)
{
    auto* s = static_cast<__CFString*>(class_createInstance(class_(), 0));
    // Assigned by length, so NUL bytes inside the text are kept.
    s->text_.assign(text.data(), text.size());
    return s;
}

// Counts UTF-16 units, not bytes or characters: é is two bytes but length 1, and U+1F600 is four
// bytes but length 2. For ASCII the byte count is the answer, which avoids decoding.
uint64_t __CFString::length() const
{
    bool ascii = isASCII(text_);
    return ascii ? text_.size() : utf16Units(text_).size();
}

// Tries each start position in turn and returns the first match as a range of UTF-16 units.
// Ignoring case folds only A to Z: "VE" is found in "naïve" at {3, 2}, though its v is byte 4. An
// empty needle is never found.
CFRange __CFString::find(std::string_view needle, bool caseInsensitive) const
{
    std::u16string text = utf16Units(text_);
    std::u16string part = utf16Units(needle);
    if (part.empty() || part.size() > text.size())
        return { kCFNotFound, 0 };
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t j = 0;
        for (; j < part.size(); ++j) {
            char16_t a = text[i + j];
            char16_t b = part[j];
            if (caseInsensitive ? lower(a) != lower(b) : a != b)
                break;
        }
        if (j == part.size())
            return { static_cast<CFIndex>(i), static_cast<CFIndex>(part.size()) };
    }
    return { kCFNotFound, 0 };
}

CFStringRef __CFStringMakeConstantString(const char* cStr)
{
    static std::mutex lock;
    // Never destroyed: constant strings outlive every static destructor.
    static auto* table = new std::unordered_map<std::string, CFStringRef>;
    // Held from lookup to insertion, so two threads asking for the same new text cannot each
    // create an object.
    std::lock_guard guard(lock);
    std::string key = cStr ? cStr : "";
    auto it = table->find(key);
    if (it != table->end())
        return it->second;
    __CFString* s = __CFString::create(key);
    // Every caller gets this same object and the table keeps pointing to it, so a release by one
    // must not destroy it.
    objc_makeImmortal_np(s);
    table->emplace(key, s);
    return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding)
{
    if (!cStr)
        return nullptr;
    return createFromBytes(cStr, encoding);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean)
{
    // A negative count would turn into a huge size_t below. NULL bytes with a count of zero are
    // accepted and give an empty string.
    if (numBytes < 0 || (!bytes && numBytes > 0))
        return nullptr;
    return createFromBytes(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(numBytes)),
                           encoding);
}

// Strings never change, so a copy is the string itself.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
{
    return static_cast<CFStringRef>(CFRetain(theString));
}

CFIndex CFStringGetLength(CFStringRef theString) { return theString ? static_cast<CFIndex>(theString->length()) : 0; }

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (!buffer || bufferSize <= 0)
        return false;
    // Set before the checks below, so a call that fails on them still leaves an empty C string.
    buffer[0] = '\0';
    if (!theString || !representable(theString->str(), encoding))
        return false;
    const std::string& text = theString->str();
    // The size is in bytes and includes the final NUL: "hello" needs 6. Text that does not fit is
    // refused, not cut short.
    if (text.size() + 1 > static_cast<size_t>(bufferSize))
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
{
    // A text with a NUL byte inside would read as a shorter one.
    if (!theString || !representable(theString->str(), encoding) || theString->str().find('\0') != std::string::npos)
        return nullptr;
    return theString->UTF8String();
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions)
{
    if (!theString || !stringToFind)
        return { kCFNotFound, 0 };
    // Only the case flag is read; the other options have no effect on the search.
    return theString->find(stringToFind->str(), (compareOptions & kCFCompareCaseInsensitive) != 0);
}
