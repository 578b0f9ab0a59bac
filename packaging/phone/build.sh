#!/usr/bin/env bash
# Builds the two plug-ins for a phone and packages them:
#
#   packaging/phone/build.sh OUT
#
# writes OUT/quennick9.inkwisp_VERSION_iphoneos-arm.deb (rootful: the
# plug-ins in /Library, arm64, iOS 7.0 and later) and
# OUT/quennick9.inkwisp_VERSION_iphoneos-arm64.deb (rootless: the same under
# /var/jb, iOS 15.0 and later). Each plug-in is compiled from its source
# folder and shared/ for arm64-apple-ios by compile.sh, linked with lld into
# a Mach-O dylib against the text stubs in stubs/, and signed ad hoc by the
# linker. Every import is bound to the one phone library that
# exports it: no flat namespace, no dynamic lookup.
#
# The control file, the filter plists and layout/ are packaging/'s own, the
# same files the simulated device's package and the Theos project use; only
# the architecture differs between the two packages.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
packaging=$(dirname "$here")
top=$(dirname "$packaging")

usage() { echo "usage: packaging/phone/build.sh OUT" >&2; exit 2; }
fail() { echo "phone build: $*" >&2; exit 1; }
[ $# -eq 1 ] && [ -n "$1" ] || usage
out=$1

lld=ld64.lld-14
for tool in "$lld" dpkg-deb; do
    command -v "$tool" >/dev/null || fail "needs $tool (packages lld-14, dpkg)"
done

# The SDK the dylibs say they were built with; the phone's loader reads only
# the minimum version.
sdk=15.0

control=$(cat "$packaging/control")
grep -q '^Architecture:' <<<"$control" || fail "$packaging/control has no Architecture field"
package=$(sed -n 's/^Package: *//p' <<<"$control")
version=$(sed -n 's/^Version: *//p' <<<"$control")
[ -n "$package" ] && [ -n "$version" ] || fail "$packaging/control names no package or version"

mkdir -p "$out"
work=$(mktemp -d "$out/.phone-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# compile SCHEME MINOS NAME FOLDER: the plug-in's objects, in
# WORK/SCHEME/NAME.
compile() {
    local scheme=$1 minos=$2 name=$3 folder=$4 source object
    mkdir -p "$work/$scheme/$name"
    for source in "$top/$folder"/*.cpp "$top"/shared/*.cpp; do
        object="$work/$scheme/$name/$(basename "$source" .cpp).o"
        "$here/compile.sh" "arm64-apple-ios$minos" "$source" "$object" \
            || fail "$source does not compile for arm64 (iOS $minos)"
    done
}

# link SCHEME MINOS NAME FOLDER STUBS RPATH INSTALL-NAME OUTPUT
link() {
    local scheme=$1 minos=$2 name=$3 folder=$4 stubs=$5 rpath=$6 installName=$7 output=$8 stub file
    local inputs=() extra=()
    compile "$scheme" "$minos" "$name" "$folder"
    inputs=("$work/$scheme/$name"/*.o)
    for stub in ${stubs//,/ }; do
        file="$here/stubs/$stub.tbd"
        [ -f "$file" ] || file="$here/stubs/$scheme/$stub.tbd"
        [ -f "$file" ] || fail "no stub for $stub ($scheme)"
        inputs+=("$file")
    done
    [ "$scheme" = rootless ] && [ "$rpath" != - ] && extra=(-rpath "$rpath")
    "$lld" -arch arm64 -platform_version ios "$minos" "$sdk" -dylib -install_name "$installName" \
        -adhoc_codesign "${extra[@]}" "${inputs[@]}" -o "$output" || fail "$name does not link for $scheme"
}

# package SCHEME MINOS PREFIX ARCHITECTURE
package() {
    local scheme=$1 minos=$2 prefix=$3 architecture=$4
    local root="$work/$scheme/root" name folder stubs rpath
    local plugins="$root$prefix/Library/MobileSubstrate/DynamicLibraries"
    mkdir -p "$root/DEBIAN" "$plugins"
    cp -R "$packaging/layout/." "$root$prefix/"
    while read -r name folder stubs rpath; do
        [ -z "$name" ] || [[ $name == \#* ]] && continue
        link "$scheme" "$minos" "$name" "$folder" "$stubs" "$rpath" "$prefix/Library/MobileSubstrate/DynamicLibraries/$name.dylib" \
            "$plugins/$name.dylib"
        cp "$packaging/$name.plist" "$plugins/$name.plist"
    done <"$here/plugins"
    sed "s/^Architecture:.*/Architecture: $architecture/" <<<"$control" >"$root/DEBIAN/control"
    # Modes as a package ships them, whatever this user's umask made.
    find "$root" -type d -exec chmod 0755 {} +
    find "$root" -type f -exec chmod 0644 {} +
    chmod 0755 "$plugins"/*.dylib
    # gzip: the package managers of older phones read no other compression.
    local deb="${package}_${version}_${architecture}.deb"
    dpkg-deb --root-owner-group -Zgzip -z9 --build "$root" "$work/$deb" >/dev/null \
        || fail "cannot build $deb"
    mv -f "$work/$deb" "$out/$deb"
    echo "$out/$deb"
}

package rootful 7.0 "" iphoneos-arm
package rootless 15.0 /var/jb iphoneos-arm64
