// A variadic method for the calling-convention tests: it reads its doubles
// with va_arg, which needs the vector-register count that the caller passes
// in al, so a send or a hook forwarder that loses al gives a wrong sum.
#pragma once

#include <objc/objc.h>

#include <cstdarg>

inline double sumOfDoubles(id, SEL, long count, ...)
{
    va_list list;
    va_start(list, count);
    double sum = 0;
    for (long k = 0; k < count; ++k)
        sum += va_arg(list, double);
    va_end(list);
    return sum;
}
