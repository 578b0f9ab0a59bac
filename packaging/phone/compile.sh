#!/usr/bin/env bash
# Compiles one plug-in source for a phone:
#
#   packaging/phone/compile.sh TARGET SOURCE OBJECT [FLAG...]   (TARGET: arm64-apple-ios7.0, ...)
#
# with Debian's clang, the flags of compile-flags (a release build: no
# assertions), any FLAGs after them and warnings as errors,
# against the phone's C declarations in platform/sdk, shared/ and LLVM's C++
# headers, and nothing else: the plug-ins include no C library header, so the
# phone's own are not needed, and no header of this machine's C library can
# slip in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$(dirname "$here")")
[ $# -ge 3 ] || { echo "usage: packaging/phone/compile.sh TARGET SOURCE OBJECT [FLAG...]" >&2; exit 2; }
clang=clang++-14
libcxx=/usr/lib/llvm-14/include/c++/v1
if ! command -v "$clang" >/dev/null || [ ! -d "$libcxx" ]; then
    echo "phone build: needs $clang and LLVM's C++ headers (packages clang-14, libc++-14-dev)" >&2
    exit 1
fi
mapfile -t flags < <(grep -v '^#' "$here/compile-flags" | grep -v '^[[:space:]]*$')
exec "$clang" -target "$1" "${flags[@]}" -Werror -nostdlibinc -nostdinc++ -isystem "$libcxx" \
    -I "$top/platform/sdk/objc" -I "$top/platform/sdk/CoreFoundation" -I "$top/platform/sdk/CoreGraphics" \
    -I "$top/platform/sdk/substrate" -I "$top/shared" "${@:4}" -c "$2" -o "$3"
