// The type encodings of the geometry structs, as the compiler writes them
// for a method that takes or returns one: each struct names its members'
// structs in full.
#pragma once

#define ENCODE_CGSIZE "{CGSize=dd}"
#define ENCODE_CGRECT "{CGRect={CGPoint=dd}{CGSize=dd}}"
