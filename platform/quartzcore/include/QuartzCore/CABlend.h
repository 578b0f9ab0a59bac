// The compositor's per-span blend functions over premultiplied RGBA8.
//
// Each works on `n` pixels (4n bytes) of one row, in place on `dst` (`src`
// must not overlap it), and rounds to the nearest byte (x / 255 rounded,
// exactly). Every function gives the same bytes for every input on every
// path (see CABlendPath_np below); the paths differ only in speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Source over: d = s + d·(1 − αs).
void blendOverSpan(uint8_t* dst, const uint8_t* src, size_t n);

// Separable multiply of premultiplied colour, s over b:
//     colour = s·b + s·(1 − αb) + b·(1 − αs)
//     alpha  = αs + αb − αs·αb
// Over an opaque b, white leaves b, black gives black, 50 % grey halves b,
// and a transparent source leaves b unchanged. Results are clamped to 255
// (only reachable with inputs that are not validly premultiplied).
void blendMultiplySpan(uint8_t* dst, const uint8_t* src, size_t n);

// The same multiply of `src` over `below`, written to `dst` (which may be
// `below`, but overlaps neither otherwise), for a source that is validly
// premultiplied (no channel above its alpha), as every image and colour
// the compositor draws is; then it gives blendMultiplySpan's bytes for any
// backdrop. It saves the compositor a copy of the backdrop, and over an
// opaque backdrop it needs one product a channel instead of three.
void blendMultiplyOntoSpan(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n);

// Lowers every colour channel to at most its pixel's alpha, so the span is
// validly premultiplied. True when every pixel of the span is opaque.
bool clampToAlphaSpan(uint8_t* px, size_t n);

// Premultiplies straight RGBA8 in place: c·α / 255 rounded, alpha kept;
// opaque pixels are left as they are. True when every pixel is opaque.
bool premultiplySpan(uint8_t* px, size_t n);

// The way back, from `in` to `out` (which may be the same): each colour
// channel c·255 / α rounded and at most 255, a clear pixel all zero, alpha
// kept. For pictures leaving the compositor for a file.
void unpremultiplySpan(const uint8_t* in, uint8_t* out, size_t n);

// The implementations behind the functions above. "scalar" is plain C++
// that the compiler vectorises for the build's baseline; "sse2" and "avx2"
// are hand-written row loops in 16-bit lanes, chosen at start-up by what the
// processor supports (the fastest it has). Tests select each in turn.
enum class CABlendPath_np { scalar, sse2, avx2 };

// The paths this processor can run, slowest first.
std::vector<CABlendPath_np> CABlendAvailablePaths_np();
CABlendPath_np CABlendActivePath_np();
// Makes `path` the one every blend uses; false (nothing changes) when this
// processor cannot run it. Not thread-safe: for tests and benchmarks.
bool CABlendUsePath_np(CABlendPath_np path);
const char* CABlendPathName_np(CABlendPath_np path);
