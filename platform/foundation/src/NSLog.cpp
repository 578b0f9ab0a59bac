// NSLog's format: the one place a log line is expanded from arguments.
//
// "%@" takes an object and "%%" gives "%"; every other conversion is cut
// out with its flags, width, precision and length and handed to vsnprintf
// on its own with its one argument (and the '*' values before it), so each
// argument is read exactly as its conversion says. "%n" reads its pointer
// and writes nothing. A conversion this code does not know ends the
// expansion there, as the arguments after it can no longer be told apart.
#include <Foundation/NSLog.h>
#include <Foundation/NSString.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Appends one conversion, `piece`, formatted with its arguments.
void appendFormatted(std::string& out, const char* piece, ...)
{
    va_list args;
    va_start(args, piece);
    va_list again;
    va_copy(again, args);
    char small[128];
    int n = std::vsnprintf(small, sizeof small, piece, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), piece, again);
        out.append(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

// A string's text, a class's name, or "<ClassName: 0xADDR>".
void appendObject(std::string& out, id object)
{
    if (!object) {
        out += "(null)";
        return;
    }
    Class cls = object_getClass(object);
    if (class_isMetaClass(cls)) {
        out += class_getName(reinterpret_cast<Class>(object));
        return;
    }
    if (reinterpret_cast<NSObject*>(object)->isKindOfClass(NSString::class_())) {
        out += reinterpret_cast<NSString*>(object)->str();
        return;
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(object));
    out += std::string("<") + class_getName(cls) + ": " + address + ">";
}

std::string expand(const std::string& format, va_list args)
{
    std::string out;
    size_t i = 0;
    const size_t n = format.size();
    while (i < n) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        size_t start = i++;
        if (i < n && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (i < n && format[i] == '@') {
            appendObject(out, va_arg(args, id));
            ++i;
            continue;
        }

        std::string piece = "%";
        int stars[2];
        int starCount = 0;
        while (i < n && std::strchr("-+ #0'", format[i]))
            piece += format[i++];
        // A width or precision: '*' takes its value from the arguments.
        auto number = [&] {
            if (i < n && format[i] == '*') {
                stars[starCount++] = va_arg(args, int);
                piece += format[i++];
                return;
            }
            while (i < n && format[i] >= '0' && format[i] <= '9')
                piece += format[i++];
        };
        number();
        if (i < n && format[i] == '.') {
            piece += format[i++];
            number();
        }
        // Length: none, hh, h, l, ll (also written q), L, z, j, t.
        std::string length;
        while (i < n && std::strchr("hlqLzjt", format[i]) && length.size() < 2)
            length += format[i++];
        if (length == "q")
            length = "ll";
        piece += length;
        if (i >= n) {
            out.append(format, start, std::string::npos);
            break;
        }
        char conversion = format[i++];
        piece += conversion;

        auto emit = [&](auto value) {
            if (starCount == 0)
                appendFormatted(out, piece.c_str(), value);
            else if (starCount == 1)
                appendFormatted(out, piece.c_str(), stars[0], value);
            else
                appendFormatted(out, piece.c_str(), stars[0], stars[1], value);
        };
        switch (conversion) {
        case 'd':
        case 'i':
            if (length == "l")
                emit(va_arg(args, long));
            else if (length == "ll")
                emit(va_arg(args, long long));
            else if (length == "z")
                emit(va_arg(args, ptrdiff_t));
            else if (length == "j")
                emit(va_arg(args, intmax_t));
            else if (length == "t")
                emit(va_arg(args, ptrdiff_t));
            else
                emit(va_arg(args, int));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (length == "l")
                emit(va_arg(args, unsigned long));
            else if (length == "ll")
                emit(va_arg(args, unsigned long long));
            else if (length == "z")
                emit(va_arg(args, size_t));
            else if (length == "j")
                emit(va_arg(args, uintmax_t));
            else if (length == "t")
                emit(va_arg(args, size_t));
            else
                emit(va_arg(args, unsigned int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                emit(va_arg(args, long double));
            else
                emit(va_arg(args, double));
            break;
        case 'c':
            if (length == "l")
                emit(va_arg(args, wint_t));
            else
                emit(va_arg(args, int));
            break;
        case 's':
            if (length == "l")
                emit(va_arg(args, const wchar_t*));
            else
                emit(va_arg(args, const char*));
            break;
        case 'p':
            emit(va_arg(args, void*));
            break;
        case 'n':
            (void)va_arg(args, void*);
            break;
        default:
            out.append(format, start, std::string::npos);
            return out;
        }
    }
    return out;
}

} // namespace

void NSLog(CFStringRef format, ...)
{
    if (!format) {
        NSLogText_np("(null)");
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = expand(format->str(), args);
    va_end(args);
    NSLogText_np(text);
}
