// A check of a property list's shape made before the library parses it.
//
// The library (libplist 2.2) builds and frees its tree recursively, follows
// every reference of a binary list anew (with a cycle check that costs the
// current depth per node), copies a shared string once per reference, and
// spends time quadratic in an XML dictionary's keys. This check walks the
// tree the library would build, without building it and without recursion,
// and refuses anything over the limits of NSPropertyList.h: nesting, objects
// (every reference counted), entries of one array or dictionary, and bytes
// of text and data decoded. It is deliberately stricter than the library
// where the two could read markup differently, so it never lets through a
// tree that the library would see as larger.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plistshape {

// Success when the library may be given these bytes; otherwise why not, in
// a few words ("holds more than 131072 objects"), with the code E2BIG when
// the list is over one of the limits.
CFExpected_np<> problem(const uint8_t* bytes, size_t length);

} // namespace plistshape
