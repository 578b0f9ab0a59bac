// The compositor's per-span blend functions over premultiplied RGBA8.
//
// Each works on `n` pixels (4n bytes) of one row, in place on `dst` (`src`
// must not overlap it), and rounds to the nearest byte (x / 255 rounded,
// exactly). They are plain loops without branches per channel, so the
// compiler vectorises them.
#pragma once

#include <cstddef>
#include <cstdint>

// Source over: d = s + d·(1 − αs).
void blendOverSpan(uint8_t* dst, const uint8_t* src, size_t n);

// Separable multiply of premultiplied colour, s over b:
//     colour = s·b + s·(1 − αb) + b·(1 − αs)
//     alpha  = αs + αb − αs·αb
// Over an opaque b, white leaves b, black gives black, 50 % grey halves b,
// and a transparent source leaves b unchanged. Results are clamped to 255
// (only reachable with inputs that are not validly premultiplied).
void blendMultiplySpan(uint8_t* dst, const uint8_t* src, size_t n);
