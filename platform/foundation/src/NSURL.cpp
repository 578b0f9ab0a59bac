#include <Foundation/NSURL.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

bool isAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// The slash stays raw in a path because it separates components; in a host it is escaped.
bool isPathByte(unsigned char c) { return isUnreserved(c) || c == '/'; }

bool validScheme(std::string_view scheme)
{
    // The first character must be a letter, so "svn+ssh" passes and "1a" does not.
    if (scheme.empty() || !isAlpha(static_cast<unsigned char>(scheme.front())))
        return false;
    for (unsigned char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::string encode(std::string_view text, bool (*keep)(unsigned char))
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Bytes are taken as unsigned so that the shift yields an index from 0 to 15. The two bytes of
    // "é" in UTF-8 become "%C3%A9".
    for (unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Takes lowercase digits too, although encode() writes uppercase ones.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Undoes encode(); nullopt for a bad escape or a raw byte that encode()
// would not have left raw.
std::optional<std::string> decode(std::string_view text, bool (*keep)(unsigned char))
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end is refused, while "%41" passes
            // and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size())
                return std::nullopt;
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            // Steps over the two digits; the loop's own increment passes the last of them.
            i += 2;
        } else if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

NSURL* asURL(id self) { return reinterpret_cast<NSURL*>(self); }
const NSString* asString(id object) { return reinterpret_cast<const NSString*>(object); }

id initWithSchemeHostPathImp(id self, SEL, id scheme, id host, id path)
{
    return asURL(self)->initWithScheme_host_path(asString(scheme), asString(host), asString(path));
}
id urlWithStringImp(id, SEL, id text) { return NSURL::URLWithString(asString(text)); }
id schemeImp(id self, SEL) { return asURL(self)->scheme(); }
id hostImp(id self, SEL) { return asURL(self)->host(); }
id pathImp(id self, SEL) { return asURL(self)->path(); }
id absoluteStringImp(id self, SEL) { return asURL(self)->absoluteString(); }

void setupURL(Class cls)
{
    class_addMethod(cls, "initWithScheme:host:path:"_sel, imp_cast(&initWithSchemeHostPathImp), "@@:@@@");
    class_addMethod(cls, "scheme"_sel, imp_cast(&schemeImp), "@@:");
    class_addMethod(cls, "host"_sel, imp_cast(&hostImp), "@@:");
    class_addMethod(cls, "path"_sel, imp_cast(&pathImp), "@@:");
    class_addMethod(cls, "absoluteString"_sel, imp_cast(&absoluteStringImp), "@@:");
    // A class method lives on the metaclass, which is the class of the class object.
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "URLWithString:"_sel, imp_cast(&urlWithStringImp),
                    "@@:@");
}

} // namespace

OBJC_IMPLEMENT(NSURL, NSObject, &setupURL)

NSURL::~NSURL()
{
    objc_release(reinterpret_cast<id>(scheme_));
    // The host may be null, which objc_release ignores.
    objc_release(reinterpret_cast<id>(host_));
    objc_release(reinterpret_cast<id>(path_));
}

NSURL* NSURL::initWithScheme_host_path(const NSString* scheme, const NSString* host, const NSString* path)
{
    if (!scheme || !validScheme(scheme->str())) {
        // A failed initializer gives up the reference from alloc, so the caller must use only the
        // returned pointer.
        release();
        return nullptr;
    }
    std::string p = path ? path->str() : std::string();
    // Without the slash, host "h" and path "a" would run together as "ha" in absoluteString(). An
    // empty path stays empty.
    if (!p.empty() && p.front() != '/')
        p.insert(p.begin(), '/');
    // Each part is a private copy owned by this object and released in the destructor.
    scheme_ = NSString::alloc()->initWithStdString(scheme->str());
    host_ = host ? NSString::alloc()->initWithStdString(host->str()) : nullptr;
    path_ = NSString::alloc()->initWithStdString(p);
    return this;
}

NSURL* NSURL::URLWithString(const NSString* text)
{
    if (!text)
        return nullptr;
    std::string_view s = text->str();
    size_t sep = s.find("://");
    if (sep == std::string_view::npos || !validScheme(s.substr(0, sep)))
        return nullptr;
    std::string_view rest = s.substr(sep + 3);
    size_t slash = rest.find('/');
    std::string_view rawHost = rest.substr(0, slash);
    // Tested first because substr throws when it starts at npos. Text without a slash is all host,
    // with an empty path.
    std::string_view rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Raw bytes outside the allowed sets make the result nil, so a port's ':' or a query's '?' is
    // not accepted.
    std::optional<std::string> host = decode(rawHost, &isUnreserved);
    std::optional<std::string> path = decode(rawPath, &isPathByte);
    if (!host || !path)
        return nullptr;
    NSURL* url = alloc()->initWithScheme_host_path(NSString::stringWithStdString(s.substr(0, sep)),
                                                   host->empty() ? nullptr : NSString::stringWithStdString(*host),
                                                   NSString::stringWithStdString(*path));
    // A null result was already released by the initializer, so only a live object is
    // autoreleased.
    return url ? static_cast<NSURL*>(url->autorelease()) : nullptr;
}

NSString* NSURL::absoluteString() const
{
    std::string text = scheme_->str() + "://";
    if (host_)
        text += encode(host_->str(), &isUnreserved);
    text += encode(path_->str(), &isPathByte);
    return NSString::stringWithStdString(text);
}
