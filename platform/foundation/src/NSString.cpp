#include <Foundation/NSString.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

bool stringIsEqual(id self, SEL, id other);
size_t stringHash(id self, SEL);
bool stringBoolValue(id self, SEL) { return reinterpret_cast<NSString*>(self)->boolValue(); }

void setupString(Class cls)
{
    class_addMethod(cls, "isEqual:"_sel, imp_cast(&stringIsEqual), "B@:@");
    class_addMethod(cls, "hash"_sel, imp_cast(&stringHash), "Q@:");
    class_addMethod(cls, "boolValue"_sel, imp_cast(&stringBoolValue), "B@:");
}

bool stringIsEqual(id self, SEL, id other)
{
    if (!other || !reinterpret_cast<NSObject*>(other)->isKindOfClass(NSString::class_()))
        return false;
    return reinterpret_cast<NSString*>(self)->isEqualToString(reinterpret_cast<NSString*>(other));
}

size_t stringHash(id self, SEL) { return std::hash<std::string> {}(reinterpret_cast<NSString*>(self)->str()); }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

} // namespace

OBJC_IMPLEMENT(NSString, NSObject, &setupString)

NSString* NSString::stringWithUTF8String(const char* text)
{
    if (!text)
        return nullptr;
    return stringWithStdString(text);
}

NSString* NSString::stringWithStdString(std::string_view text)
{
    return static_cast<NSString*>(alloc()->initWithStdString(text)->autorelease());
}

NSString* NSString::initWithStdString(std::string_view text)
{
    text_.assign(text.data(), text.size());
    return this;
}

NSString* NSString::stringByAppendingString(const NSString* other) const
{
    return stringWithStdString(other ? text_ + other->text_ : text_);
}

NSString* NSString::stringByAppendingPathComponent(const NSString* component) const
{
    std::string head = text_;
    std::string tail = component ? component->text_ : std::string();
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    size_t skip = 0;
    while (skip < tail.size() && tail[skip] == '/')
        skip++;
    tail.erase(0, skip);
    if (tail.empty())
        return stringWithStdString(head);
    if (head.empty())
        return stringWithStdString(tail);
    if (head == "/")
        return stringWithStdString("/" + tail);
    return stringWithStdString(head + "/" + tail);
}

NSString* NSString::lastPathComponent() const
{
    std::string s = text_;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    size_t slash = s.rfind('/');
    if (slash == std::string::npos || s == "/")
        return stringWithStdString(s);
    return stringWithStdString(s.substr(slash + 1));
}

NSRange NSString::rangeOfString_options(const NSString* needle, NSUInteger options) const
{
    if (!needle || needle->text_.empty() || needle->text_.size() > text_.size())
        return { NSNotFound, 0 };
    const std::string& n = needle->text_;
    bool fold = (options & NSCaseInsensitiveSearch) != 0;
    for (size_t i = 0; i + n.size() <= text_.size(); ++i) {
        size_t j = 0;
        for (; j < n.size(); ++j) {
            char a = text_[i + j];
            char b = n[j];
            if (fold ? lower(a) != lower(b) : a != b)
                break;
        }
        if (j == n.size())
            return { i, n.size() };
    }
    return { NSNotFound, 0 };
}

bool NSString::isEqualToString(const NSString* other) const { return other && other->text_ == text_; }

bool NSString::hasPrefix(const NSString* prefix) const
{
    return prefix && text_.compare(0, prefix->text_.size(), prefix->text_) == 0;
}

bool NSString::boolValue() const
{
    size_t i = 0;
    while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i])))
        i++;
    if (i == text_.size())
        return false;
    char c = text_[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double NSString::doubleValue() const { return std::strtod(text_.c_str(), nullptr); }
NSInteger NSString::integerValue() const { return std::strtoll(text_.c_str(), nullptr, 10); }

NSString* NSSTR(const char* literal)
{
    static std::mutex lock;
    static auto* table = new std::unordered_map<std::string, NSString*>;
    std::lock_guard guard(lock);
    std::string key = literal ? literal : "";
    auto it = table->find(key);
    if (it != table->end())
        return it->second;
    NSString* s = NSString::alloc()->initWithStdString(key);
    objc_makeImmortal_np(s);
    table->emplace(key, s);
    return s;
}
