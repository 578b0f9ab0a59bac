#!/usr/bin/env bash
# The packages a phone installs, as the phone's loader and package manager
# would read them: builds both with packaging/phone/build.sh, then checks
# each dylib (slice, minimum OS, install name, load commands, what it imports
# and exports, a code signature that matches its bytes) and each .deb
# (control fields, file list, an install into an empty root that holds only
# its two dependencies, and a clean removal).
#
#   tests/phone/phone_package_test.sh TOP
set -uo pipefail
export LC_ALL=C
top=${1:?usage: phone_package_test.sh TOP}
otool=llvm-otool-14 nm=llvm-nm-14 lipo=llvm-lipo-14
for tool in "$otool" "$nm" "$lipo" dpkg dpkg-deb sha256sum; do
    command -v "$tool" >/dev/null || { echo "phone package test: needs $tool (package llvm-14 or dpkg)" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# same WHAT EXPECTED ACTUAL
same() {
    [ "$2" = "$3" ] && return 0
    fail "$1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /' >&2
}

"$top/packaging/phone/build.sh" "$scratch/out" >/dev/null || { echo "FAIL: the phone build failed" >&2; exit 1; }
version=$(sed -n 's/^Version: *//p' "$top/packaging/control")

# The load commands of a dylib, one a line, segments left out: each with the
# name, path or version it carries.
loadCommands() {
    "$otool" -l "$1" | awk '
        $1 == "cmd" { if (cmd != "") print line; cmd = $2; line = cmd; if (cmd == "LC_SEGMENT_64") cmd = "" }
        cmd ~ /^LC_(ID_DYLIB|LOAD_DYLIB|LOAD_WEAK_DYLIB|REEXPORT_DYLIB|LAZY_LOAD_DYLIB)$/ && $1 == "name" { line = line " " $2 }
        cmd == "LC_RPATH" && $1 == "path" { line = line " " $2 }
        cmd == "LC_VERSION_MIN_IPHONEOS" && $1 == "version" { line = line " " $2 }
        cmd == "LC_BUILD_VERSION" && ($1 == "platform" || $1 == "minos") { line = line " " $1 "=" $2 }
        END { if (cmd != "") print line }'
}

# What each dylib must carry, written out: SCHEME NAME.
expectedLoadCommands() {
    local scheme=$1 name=$2 prefix="" substrate=/Library/Frameworks/CydiaSubstrate.framework/CydiaSubstrate
    local activator=/usr/lib/libactivator.dylib
    echo LC_DYLD_INFO_ONLY
    echo LC_SYMTAB
    echo LC_DYSYMTAB
    echo LC_ENCRYPTION_INFO_64
    if [ "$scheme" = rootless ]; then
        prefix=/var/jb substrate=@rpath/CydiaSubstrate.framework/CydiaSubstrate activator=@rpath/libactivator.dylib
        case $name in
            inkwispstepa) echo "LC_RPATH /var/jb/usr/lib" ;;
            inkwispstepb) echo "LC_RPATH /var/jb/Library/Frameworks" ;;
        esac
    fi
    echo "LC_ID_DYLIB $prefix/Library/MobileSubstrate/DynamicLibraries/$name.dylib"
    echo LC_UUID
    case $scheme in
        rootful) echo "LC_VERSION_MIN_IPHONEOS 7.0" ;;
        rootless) echo "LC_BUILD_VERSION platform=ios minos=15.0" ;;
    esac
    echo "LC_LOAD_DYLIB /usr/lib/libobjc.A.dylib"
    echo "LC_LOAD_DYLIB /usr/lib/libSystem.B.dylib"
    echo "LC_LOAD_DYLIB /System/Library/Frameworks/CoreFoundation.framework/CoreFoundation"
    echo "LC_LOAD_DYLIB /System/Library/Frameworks/Foundation.framework/Foundation"
    case $name in
        inkwispstepa)
            echo "LC_LOAD_DYLIB /System/Library/Frameworks/UIKit.framework/UIKit"
            echo "LC_LOAD_DYLIB $activator" ;;
        inkwispstepb)
            echo "LC_LOAD_DYLIB $substrate" ;;
    esac
    echo LC_FUNCTION_STARTS
    echo LC_DATA_IN_CODE
    echo LC_CODE_SIGNATURE
}

# A 32-bit big-endian number at an offset of a file, in decimal.
be32() { echo $((16#$(od -An -tx1 -j "$2" -N4 "$1" | tr -d ' \n'))); }

# The ad-hoc signature covers every byte before it, page by page: each hash
# in its code directory is the SHA-256 of that page as the file holds it.
checkSignature() {
    local file=$1 what=$2 dataoff blob count i type cd=""
    dataoff=$("$otool" -l "$file" | awk '$2 == "LC_CODE_SIGNATURE" { s = 1 } s && $1 == "dataoff" { print $2; exit }')
    [ -n "$dataoff" ] || { fail "$what has no code signature"; return; }
    [ "$(be32 "$file" "$dataoff")" = $((16#fade0cc0)) ] || { fail "$what: the signature is no superblob"; return; }
    count=$(be32 "$file" $((dataoff + 8)))
    for ((i = 0; i < count; i++)); do
        type=$(be32 "$file" $((dataoff + 12 + 8 * i)))
        blob=$(be32 "$file" $((dataoff + 16 + 8 * i)))
        [ "$type" = 0 ] && cd=$((dataoff + blob))
    done
    [ -n "$cd" ] && [ "$(be32 "$file" "$cd")" = $((16#fade0c02)) ] || { fail "$what: no code directory"; return; }
    local flags hashOffset codeSlots codeLimit hashSize pageShift pageSize
    flags=$(be32 "$file" $((cd + 12)))
    hashOffset=$(be32 "$file" $((cd + 16)))
    codeSlots=$(be32 "$file" $((cd + 28)))
    codeLimit=$(be32 "$file" $((cd + 32)))
    hashSize=$(od -An -tu1 -j $((cd + 36)) -N1 "$file" | tr -d ' ')
    pageShift=$(od -An -tu1 -j $((cd + 39)) -N1 "$file" | tr -d ' ')
    pageSize=$((1 << pageShift))
    (( flags & 2 )) || fail "$what: the signature is not ad hoc (flags $flags)"
    [ "$codeLimit" = "$dataoff" ] || fail "$what: the signature covers $codeLimit bytes, not the $dataoff before it"
    [ "$hashSize" = 32 ] || { fail "$what: hashes of $hashSize bytes, not SHA-256"; return; }
    [ "$codeSlots" = $(((codeLimit + pageSize - 1) / pageSize)) ] || fail "$what: $codeSlots pages hashed"
    local stored actual
    for ((i = 0; i < codeSlots; i++)); do
        stored=$(od -An -tx1 -v -j $((cd + hashOffset + 32 * i)) -N32 "$file" | tr -d ' \n')
        actual=$(head -c "$codeLimit" "$file" | tail -c +$((i * pageSize + 1)) | head -c "$pageSize" | sha256sum | cut -d' ' -f1)
        [ "$stored" = "$actual" ] || { fail "$what: page $i does not match its signature"; return; }
    done
}

# The eleven names both plug-ins export, as shared/ declares them.
exports=$(grep -o 'extern const char inkwisp[a-z]*' "$top/shared/InkwispConstants.h" | awk '{ print "_" $4 }' | sort)
[ "$(wc -l <<<"$exports")" = 11 ] || fail "shared/InkwispConstants.h does not declare the eleven names"

checkDylib() {
    local scheme=$1 name=$2 file=$3 what="$1 $2"
    same "$what: the slices" "arm64" "$("$lipo" -archs "$file" 2>&1 | xargs)"
    "$otool" -hv "$file" | grep -q 'MH_MAGIC_64 *ARM64 *ALL .* DYLIB .* NOUNDEFS DYLDLINK TWOLEVEL' \
        || fail "$what: not a two-level arm64 dylib ($("$otool" -hv "$file" | tail -n1))"
    same "$what: the load commands" "$(expectedLoadCommands "$scheme" "$name")" "$(loadCommands "$file")"
    checkSignature "$file" "$what"

    # Every import comes from one named library that it loads; none is a
    # C++ name or one of the development platform's own extras.
    local line symbol
    while read -r line; do
        symbol=$(awk '{ print $3 }' <<<"$line")
        [[ $line == *"(from "*")" ]] || fail "$what imports $symbol without naming its library: $line"
        [[ $symbol == __Z* ]] && fail "$what imports the C++ name $symbol"
        [[ $symbol == *_np ]] && fail "$what imports the platform extra $symbol"
    done < <("$nm" -m -u "$file" | grep '(undefined)')
    "$nm" -m -u "$file" | grep -q 'from CoreFoundation' || fail "$what imports nothing from Core Foundation"
    same "$what: the exported names" "$exports" "$("$nm" -gU "$file" | awk '{ print $3 }' | sort)"
}

# The files of a package: mode, owner and path.
fileList() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'; }

expectedFiles() {
    local prefix=$1 folder
    echo "drwxr-xr-x root/root ./"
    [ -n "$prefix" ] && echo "drwxr-xr-x root/root ./var/" && echo "drwxr-xr-x root/root ./var/jb/"
    for folder in Library Library/Activator Library/Activator/Listeners \
        Library/Activator/Listeners/quennick9.inkwispactivator; do
        echo "drwxr-xr-x root/root .$prefix/$folder/"
    done
    echo "-rw-r--r-- root/root .$prefix/Library/Activator/Listeners/quennick9.inkwispactivator/Info.plist"
    echo "drwxr-xr-x root/root .$prefix/Library/MobileSubstrate/"
    echo "drwxr-xr-x root/root .$prefix/Library/MobileSubstrate/DynamicLibraries/"
    for name in inkwispstepa inkwispstepb; do
        echo "-rwxr-xr-x root/root .$prefix/Library/MobileSubstrate/DynamicLibraries/$name.dylib"
        echo "-rw-r--r-- root/root .$prefix/Library/MobileSubstrate/DynamicLibraries/$name.plist"
    done
}

# A stand-in of a package the plug-ins depend on, owning FOLDER.
standIn() {
    local name=$1 version=$2 architecture=$3 folder=$4 stage="$scratch/stage-$1-$3"
    mkdir -p "$stage/DEBIAN" "$stage$folder"
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: t <t@example.com>\nDescription: stand-in\n' \
        "$name" "$version" "$architecture" >"$stage/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$stage" "$scratch/$name-$architecture.deb" >/dev/null
    echo "$scratch/$name-$architecture.deb"
}

# Installs the package into an empty root whose database holds only its two
# dependencies, then removes it: its own files come and go, the others stay.
checkInstall() {
    local deb=$1 architecture=$2 prefix=$3 what=$4 root="$scratch/root-$2"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    local dpkg=(dpkg --root="$root" --log="$scratch/dpkg.log" --force-not-root --force-architecture)
    "${dpkg[@]}" -i "$(standIn mobilesubstrate 0.9.5000 "$architecture" "$prefix/Library/MobileSubstrate/DynamicLibraries")" \
        "$(standIn libactivator 1.9.13 "$architecture" "$prefix/Library/Activator/Listeners")" >/dev/null 2>&1 \
        || { fail "$what: the stand-ins do not install"; return; }
    local before
    before=$(cd "$root" && find . ! -path './var/lib/dpkg*' | sort)
    "${dpkg[@]}" -i "$deb" >"$scratch/install.log" 2>&1 || { fail "$what does not install: $(tail -n1 "$scratch/install.log")"; return; }
    same "$what: installed" "install ok installed" "$(dpkg-query --root="$root" -W -f='${Status}' quennick9.inkwisp)"
    local name
    for name in inkwispstepa inkwispstepb; do
        cmp -s "$root$prefix/Library/MobileSubstrate/DynamicLibraries/$name.dylib" \
            "$scratch/x-$architecture$prefix/Library/MobileSubstrate/DynamicLibraries/$name.dylib" \
            || fail "$what: $name.dylib is not where the phone's loader looks"
    done
    "${dpkg[@]}" -r quennick9.inkwisp >"$scratch/remove.log" 2>&1 || { fail "$what does not remove: $(tail -n1 "$scratch/remove.log")"; return; }
    same "$what: the files left after removal" "$before" "$(cd "$root" && find . ! -path './var/lib/dpkg*' | sort)"
    same "$what: the stand-ins after removal" "install ok installed
install ok installed" "$(dpkg-query --root="$root" -W -f='${Status}\n' mobilesubstrate libactivator)"
}

# The Theos project builds the same: read with empty stand-ins of Theos's own
# makefiles, it names each plug-in's sources, the flags of compile-flags and
# the libraries the dylib here loads (the runtime and the C library Theos
# links itself).
theos="$scratch/theos/makefiles"
mkdir -p "$theos"
: >"$theos/common.mk"
cat >"$theos/tweak.mk" <<'MAKE'
inkwisp-print:
	@echo "inkwispstepa $(sort $(abspath $(inkwispstepa_FILES))) | $(inkwispstepa_FRAMEWORKS) $(inkwispstepa_LIBRARIES) | $(inkwispstepa_CCFLAGS)"
	@echo "inkwispstepb $(sort $(abspath $(inkwispstepb_FILES))) | $(inkwispstepb_FRAMEWORKS) $(inkwispstepb_LIBRARIES) | $(inkwispstepb_CCFLAGS)"
MAKE
flags=$(grep -v '^#' "$top/packaging/phone/compile-flags" | xargs)
theosWants() {
    local name=$1 folder=$2 libraries=$3
    echo "$name $(ls "$top/$folder"/*.cpp "$top"/shared/*.cpp | xargs realpath | sort | xargs) | $libraries | $flags -I../shared -DTHEOS_LEAN_AND_MEAN"
}
same "the Theos project" "$(theosWants inkwispstepa springboard-trigger "CoreFoundation Foundation UIKit activator")
$(theosWants inkwispstepb inapp-filter "CoreFoundation Foundation substrate")" \
    "$(make -s -C "$top/packaging" THEOS="$scratch/theos" THEOS_MAKE_PATH="$theos" inkwisp-print 2>&1)"

phoneControl=$(grep -v '^Architecture:' "$top/packaging/control")
for scheme in rootful rootless; do
    case $scheme in
        rootful) architecture=iphoneos-arm prefix="" ;;
        rootless) architecture=iphoneos-arm64 prefix=/var/jb ;;
    esac
    deb="$scratch/out/quennick9.inkwisp_${version}_$architecture.deb"
    [ -f "$deb" ] || { fail "no $deb"; continue; }
    same "$scheme: the package" "quennick9.inkwisp $version $architecture mobilesubstrate (>= 0.9.5000), libactivator" \
        "$(dpkg-deb -W --showformat='${Package} ${Version} ${Architecture} ${Depends}' "$deb")"
    same "$scheme: the control data apart from Architecture" "$phoneControl" \
        "$(dpkg-deb -f "$deb" | grep -v '^Architecture:')"
    same "$scheme: the files" "$(expectedFiles "$prefix")" "$(fileList "$deb")"
    mkdir -p "$scratch/x-$architecture"
    dpkg-deb -x "$deb" "$scratch/x-$architecture"
    for name in inkwispstepa inkwispstepb; do
        checkDylib "$scheme" "$name" "$scratch/x-$architecture$prefix/Library/MobileSubstrate/DynamicLibraries/$name.dylib"
    done
    checkInstall "$deb" "$architecture" "$prefix" "$scheme"
done

[ "$failures" -eq 0 ] || { echo "phone package test: $failures failures" >&2; exit 1; }
echo "phone package test: both packages pass"
