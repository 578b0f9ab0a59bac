// The platform's helpers over the phone's points, sizes and rectangles
// (<CoreGraphics/CGGeometry.h>, plain C structs): equality, the zero
// rectangle, edges, containment and intersection, for the platform's own
// C++ code.
//
// Rectangles have their origin at the top-left corner; y grows downwards,
// as on the screen. Sizes are expected to be non-negative.
#pragma once

#include <CoreGraphics/CGGeometry.h>

#include <algorithm>

inline constexpr bool operator==(const CGPoint& a, const CGPoint& b) { return a.x == b.x && a.y == b.y; }
inline constexpr bool operator==(const CGSize& a, const CGSize& b)
{
    return a.width == b.width && a.height == b.height;
}
inline constexpr bool operator==(const CGRect& a, const CGRect& b) { return a.origin == b.origin && a.size == b.size; }

inline constexpr CGRect CGRectZero {};

inline constexpr CGFloat CGRectGetMinX(CGRect r) { return r.origin.x; }
inline constexpr CGFloat CGRectGetMinY(CGRect r) { return r.origin.y; }
inline constexpr CGFloat CGRectGetMaxX(CGRect r) { return r.origin.x + r.size.width; }
inline constexpr CGFloat CGRectGetMaxY(CGRect r) { return r.origin.y + r.size.height; }
inline constexpr CGFloat CGRectGetWidth(CGRect r) { return r.size.width; }
inline constexpr CGFloat CGRectGetHeight(CGRect r) { return r.size.height; }
inline constexpr bool CGRectEqualToRect(CGRect a, CGRect b) { return a == b; }

// Half-open: the left and top edges are inside, the right and bottom are not.
inline constexpr bool CGRectContainsPoint(CGRect r, CGPoint p)
{
    return p.x >= CGRectGetMinX(r) && p.x < CGRectGetMaxX(r) && p.y >= CGRectGetMinY(r) && p.y < CGRectGetMaxY(r);
}

// The overlap of two rectangles; CGRectZero at the origin when they do not
// overlap.
inline constexpr CGRect CGRectIntersection(CGRect a, CGRect b)
{
    CGFloat x0 = std::max(CGRectGetMinX(a), CGRectGetMinX(b));
    CGFloat y0 = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
    CGFloat x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
    CGFloat y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
    if (x1 <= x0 || y1 <= y0)
        return CGRectZero;
    return CGRect { { x0, y0 }, { x1 - x0, y1 - y0 } };
}
