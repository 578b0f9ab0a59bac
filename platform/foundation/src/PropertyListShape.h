// A check of a property list's shape made before the library parses it.
//
// The library (libplist 2.2) builds and frees its tree recursively and
// follows every reference of a binary list anew, with a cycle check that
// costs the current depth per node. Deeply nested input therefore overflows
// the stack, and shared references multiply the work without bound. This
// check looks only at nesting and the number of nodes a tree would have,
// and refuses anything nested deeper than `maxDepth` or that would expand
// beyond its own size. It is deliberately stricter than the library where
// the two could read markup differently, so it never lets through a nesting
// that the library would see as deeper.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plistshape {

// True when the library may be given these bytes.
bool acceptable(const uint8_t* bytes, size_t length, int maxDepth);

} // namespace plistshape
