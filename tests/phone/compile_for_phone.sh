#!/usr/bin/env bash
# Compiles every source of the two plug-ins and of shared/ for a 64-bit
# phone (arm64 and arm64e), with clang, against the phone's C declarations
# in platform/sdk and nothing else of the platform: syntax and code
# generation, no link. The phone's own C library headers are not on this
# machine, so the sources are compiled freestanding with LLVM's C++
# library headers; a plug-in source that needs more than that fails here.
set -euo pipefail
top=$1
clang=$(command -v clang++-14 || command -v clang++ || true)
libcxx=/usr/lib/llvm-14/include/c++/v1
if [ -z "$clang" ] || [ ! -d "$libcxx" ]; then
    echo "compile_for_phone: needs clang++ and LLVM's C++ headers (packages clang-14, libc++-14-dev)" >&2
    exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for arch in arm64 arm64e; do
    for source in "$top"/inapp-filter/*.cpp "$top"/springboard-trigger/*.cpp "$top"/shared/*.cpp; do
        if ! "$clang" -target "$arch-apple-ios14.0" -std=c++20 -ffreestanding -nostdinc++ -isystem "$libcxx" \
            -fvisibility=hidden -Wall -Wextra -Werror \
            -I "$top/platform/sdk/objc" -I "$top/platform/sdk/CoreFoundation" \
            -I "$top/platform/sdk/CoreGraphics" -I "$top/platform/sdk/substrate" -I "$top/shared" \
            -c "$source" -o "$out/$(basename "$source").$arch.o"; then
            echo "compile_for_phone: $source does not compile for $arch" >&2
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "compile_for_phone: every plug-in source compiles for arm64 and arm64e"
exit $status
