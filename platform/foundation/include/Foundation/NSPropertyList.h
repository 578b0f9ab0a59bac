// Property lists, XML or binary, read into platform objects and written
// back. Kinds are kept: dictionaries (NSDictionary, string keys), arrays,
// strings, booleans, integers (signed or unsigned), reals (NSNumber), dates
// (NSDate) and data (NSData). Entries of any other kind (keyed-archive uids)
// are skipped. Dates in XML keep whole seconds, as that format writes them.
//
// Reading is defensive: input over the limits below, or that does not
// parse, gives nil, never a crash. NSDictionary::dictionaryWithContentsOfFile
// (device paths) reads through here too, and logs one line naming a file it
// refuses and why.
#pragma once

#include <CoreFoundation/CFError_np.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNumber.h>

#include <cstddef>
#include <string>

// The limits of every property list the platform reads, checked on the
// bytes before the library builds anything, so that a hostile file costs
// time linear in its size and memory of tens of MB, however it is made.
// What the system reads is small: settings and filter files hold a handful
// of objects, app and listener descriptions tens, a drawing's strokes a few
// thousand (three per point). Each limit leaves a margin of ten times or
// more over that; a file over any of them is refused whole.
//
// The library keeps about 120 bytes per object and the reader some 60 more:
// a list at the object limit costs about 25 MB and a fifth of a second to
// read. Text and data are held three times while read (the file, the
// library's copy, the object), so their budget adds at most 24 MB.
//
// Bytes of the file (XML or binary).
inline constexpr size_t NSPropertyListReadLimit = 8u * 1024u * 1024u;
// Objects the list decodes to, counting every reference: a binary array of a
// million references to one `true` counts a million. Dictionary keys count.
inline constexpr size_t NSPropertyListMaxObjects = 131072;
// Entries of one array.
inline constexpr size_t NSPropertyListMaxArrayCount = 65536;
// Keys of one dictionary. The library's XML reader spends time quadratic in
// a dictionary's keys (100,000 take 80 ms, 400,000 take 2 s); at this many
// one takes well under a millisecond.
inline constexpr size_t NSPropertyListMaxDictionaryCount = 4096;
// Bytes of text and data decoded, counting every reference.
inline constexpr size_t NSPropertyListMaxDecodedBytes = NSPropertyListReadLimit;
// Containers nested deeper than this: the library builds and frees its tree
// recursively.
inline constexpr int NSPropertyListMaxDepth = 128;

enum class NSPropertyListFormat_np { XML, Binary };

// Whether `bytes` may be handed to the property-list library at all: not
// empty, markup the library reads as this check does, and within every limit
// above. The readers below check this first; code that parses with the
// library directly must too. When refused, the error says why in a few
// words ("holds more than 131072 objects"), its code E2BIG for a list over
// one of the limits.
CFExpected_np<> NSPropertyListShapeAcceptable_np(const void* bytes, size_t length);

// The root object of an in-memory property list (any kind, never nil),
// autoreleased; an error as above when the bytes are refused, or "is not a
// property list".
CFExpected_np<id> NSPropertyListFromData_np(const void* bytes, size_t length);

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
