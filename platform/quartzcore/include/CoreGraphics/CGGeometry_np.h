// Points, sizes and rectangles in points (the unit views are laid out in;
// a screen's scale turns them into pixels).
#pragma once

#include <algorithm>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
    friend bool operator==(const CGSize&, const CGSize&) = default;
};

// A rectangle with its origin at the top-left corner; y grows downwards, as
// on the screen. Sizes are expected to be non-negative.
struct CGRect {
    CGPoint origin;
    CGSize size;
    friend bool operator==(const CGRect&, const CGRect&) = default;
};

inline constexpr CGRect CGRectZero {};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint { x, y }; }
inline constexpr CGSize CGSizeMake(CGFloat width, CGFloat height) { return CGSize { width, height }; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect { CGPoint { x, y }, CGSize { width, height } };
}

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
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
