// Property lists, XML or binary, read into platform objects and written
// back. Kinds are kept: dictionaries (NSDictionary, string keys), arrays,
// strings, booleans, integers (signed or unsigned), reals (NSNumber), dates
// (NSDate) and data (NSData). Entries of any other kind (keyed-archive uids)
// are skipped. Dates in XML keep whole seconds, as that format writes them.
//
// Reading is defensive: input over NSDataReadLimit, nested deeper than
// NSPropertyListMaxDepth, or that does not parse gives nil, never a crash.
// NSDictionary::dictionaryWithContentsOfFile (device paths) reads through
// here too.
#pragma once

#include <Foundation/NSDictionary.h>
#include <Foundation/NSValue.h>

#include <cstddef>
#include <string>

// Containers nested deeper than this make the whole property list invalid.
inline constexpr int NSPropertyListMaxDepth = 128;

enum class NSPropertyListFormat_np { XML, Binary };

// Whether `bytes` may be handed to the property-list library at all: not
// empty, not over NSDataReadLimit, nested no deeper than
// NSPropertyListMaxDepth, and without binary shared references that would
// expand beyond the input's size. The readers below check this first; code
// that parses with the library directly must too.
bool NSPropertyListShapeAcceptable_np(const void* bytes, size_t length);

// The root object of an in-memory property list (any kind), autoreleased;
// nil when the bytes are not a property list.
id NSPropertyListFromData_np(const void* bytes, size_t length);

// The root dictionary of the property-list file at a real file-system path
// (bundles' Info.plist); nil as for dictionaryWithContentsOfFile.
NSDictionary* NSDictionaryWithContentsOfRealFile_np(const std::string& path);

// Encodes `root`, which must be made of the kinds above only; nil otherwise
// (also for a date outside what the format can hold). Autoreleased.
NSData* NSPropertyListSerialize_np(id root, NSPropertyListFormat_np format);

// Encodes `root` and writes it atomically to a real file-system path
// (temporary file, then rename). False when encoding or writing fails.
bool NSPropertyListWriteFile_np(id root, const std::string& path,
                                NSPropertyListFormat_np format = NSPropertyListFormat_np::XML);
