#!/usr/bin/env bash
# Compiles every source of the two plug-ins and of shared/ for the phones
# whose system processes are arm64e (A12 and later), exactly as the packages
# compile them for arm64 (packaging/phone/compile.sh): syntax and code
# generation, no link.
# No linker on this machine makes a correct arm64e dylib (pointer
# authentication), so the packages carry arm64 only and the Theos project
# builds arm64e with Apple's toolchain; this keeps the sources ready for it.
set -euo pipefail
top=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
# Once as the packages are built, once with the assertions of a debug build.
for build in release debug; do
    extra=()
    [ $build = debug ] && extra=(-UNDEBUG)
    for source in "$top"/inapp-filter/*.cpp "$top"/springboard-trigger/*.cpp "$top"/shared/*.cpp; do
        if ! "$top/packaging/phone/compile.sh" arm64e-apple-ios14.0 "$source" "$out/$(basename "$source").o" "${extra[@]}"; then
            echo "compile_for_arm64e: $source does not compile for arm64e ($build)" >&2
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "compile_for_arm64e: every plug-in source compiles for arm64e, release and debug"
exit $status
