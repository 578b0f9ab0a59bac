// Writes the seed inputs of every fuzz target into CORPUS/<target>/, a few
// small, valid examples of each kind (and a few near misses) for the
// fuzzer to start from. Seeds are made by the same writers the device
// uses, so they follow the formats as the code changes.
//
//     fuzz_seeds CORPUS
#include "Files.h"
#include "Plist.h"
#include "StrokeSet.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSPropertyList.h>
#include <UIKit/UIKit.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <plist/plist.h>

namespace fs = std::filesystem;

namespace {

// Set once by main before the first seed call, which builds its path from it.
fs::path corpus;

// A target of "png" and a name of "one-pixel" give CORPUS/png/seed-one-pixel. A failed write ends
// the whole program with status 1, so an incomplete corpus is not taken for a finished one.
void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::path folder = corpus / target;
    fs::create_directories(folder);
    if (CFExpected_np<> written = simdev::writeFileAtomically((folder / ("seed-" + name)).string(), bytes); !written) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", written.error().message.c_str());
        std::exit(1);
    }
}

// Null data becomes an empty string; otherwise the length is passed along, so NUL bytes inside a
// PNG survive.
std::string bytesOf(NSData* data)
{
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// Leaves `node` to the caller, who can write the same tree in both formats before freeing it.
std::string serialized(plist_t node, bool binary)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    // Copied by length because a binary list can hold NUL bytes. The buffer belongs to this
    // function and is freed once the copy is made.
    std::string text(bytes ? bytes : "", length);
    std::free(bytes);
    return text;
}

// Takes over `value`: the dictionary owns it once set and frees it with the root, so a caller must
// pass a fresh node and not touch it afterwards.
std::string settings(plist_t value, bool binary)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "enabled", value);
    plist_dict_set_item(root, "other", plist_new_array());
    std::string text = serialized(root, binary);
    plist_free(root);
    return text;
}

// The bundle and executable named here are among those filter_fuzzer gives its first process.
// Without `any` the "Mode" key is left out altogether, not set to another value.
std::string filter(bool any, bool binary)
{
    plist_t root = plist_new_dict();
    plist_t inner = plist_new_dict();
    plist_t bundles = plist_new_array();
    plist_array_append_item(bundles, plist_new_string("com.apple.UIKit"));
    plist_dict_set_item(inner, "Bundles", bundles);
    plist_t executables = plist_new_array();
    plist_array_append_item(executables, plist_new_string("SpringBoard"));
    plist_dict_set_item(inner, "Executables", executables);
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string("UIWindow"));
    plist_dict_set_item(inner, "Classes", classes);
    if (any)
        plist_dict_set_item(inner, "Mode", plist_new_string("Any"));
    // From here the root owns the whole tree, so the single plist_free below releases every node.
    plist_dict_set_item(root, "Filter", inner);
    std::string text = serialized(root, binary);
    plist_free(root);
    return text;
}

std::string strokes(bool binary)
{
    simdev::StrokeSet sample = simdev::StrokeSet::sample(375, 667);
    plist_t root = plist_new_dict();
    plist_t list = plist_new_array();
    for (const simdev::Stroke& stroke : sample.strokes) {
        plist_t item = plist_new_dict();
        plist_t points = plist_new_array();
        // At most eight points a stroke keep the seed small; a shorter stroke gives all it has.
        for (size_t i = 0; i < stroke.points.size() && i < 8; ++i) {
            plist_t xy = plist_new_array();
            plist_array_append_item(xy, plist_new_real(stroke.points[i].x));
            plist_array_append_item(xy, plist_new_real(stroke.points[i].y));
            plist_array_append_item(points, xy);
        }
        plist_dict_set_item(item, "points", points);
        plist_dict_set_item(item, "width", plist_new_real(stroke.width));
        // Room for '#', six hex digits and the closing NUL: channels 255, 128 and 0 give
        // "#ff8000". A channel above 255 would be cut short by snprintf.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", stroke.red, stroke.green, stroke.blue);
        plist_dict_set_item(item, "color", plist_new_string(colour));
        plist_array_append_item(list, item);
    }
    plist_dict_set_item(root, "strokes", list);
    std::string text = serialized(root, binary);
    plist_free(root);
    return text;
}

std::string png(size_t width, size_t height, bool translucent)
{
    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < width * height; ++i) {
        // Wraps at 256, so alpha varies along the image: pixel 1 gets 37 and pixel 7 gets 259 -
        // 256 = 3.
        uint8_t alpha = translucent ? static_cast<uint8_t>(i * 37) : 255;
        // Scaled by alpha before the cast wraps it: opaque pixel 3 gives 273, stored as 17, while
        // translucent pixel 7 gives 637 * 3 / 255 = 7.
        uint8_t value = static_cast<uint8_t>((i * 91) * alpha / 255);
        pixels.insert(pixels.end(),
                      { value, static_cast<uint8_t>(value / 2), static_cast<uint8_t>(alpha - value / 3), alpha });
    }
    return bytesOf(UIImagePNGRepresentation(UIImage::imageWithPixels_np(width, height, std::move(pixels), 1)));
}

// A package as the package check reads it: its control file, its two
// archives' listings as tar writes them, and links in the device's root,
// split at NUL bytes (see package_fuzzer.cpp).
std::string package(const std::string& control, const std::string& controlListing, const std::string& listing,
                    const std::string& rootLinks = {})
{
    // Each '\0' is a char, since a "\0" literal would append nothing. With no root links the input
    // ends in a NUL and the fourth part is empty.
    return control + '\0' + controlListing + '\0' + listing + '\0' + rootLinks;
}

// One line of `tar --list --verbose --numeric-owner --quoting-style=c`.
std::string member(const std::string& mode, size_t size, const std::string& name, const std::string& link = {})
{
    // Owner and time are fixed, so each run writes the same line. The name is quoted but not
    // escaped, so it must hold no quote or backslash.
    std::string line = mode + " 0/0 " + std::to_string(size) + " 2026-01-01 00:00 \"" + name + "\"";
    // The mode's first letter picks the link wording; for other kinds `link` is ignored.
    if (mode[0] == 'l')
        line += " -> \"" + link + "\"";
    else if (mode[0] == 'h')
        line += " link to \"" + link + "\"";
    return line + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS\n");
        return 2;
    }
    corpus = argv[1];
    AutoreleaseScope scope;

    seed("plist", "enabled-true.xml", settings(plist_new_bool(1), false));
    // The leading space makes the boolean reading skip white space before it meets the "YES".
    seed("plist", "enabled-yes.bin", settings(plist_new_string(" YES"), true));
    seed("plist", "enabled-zero.bin", settings(plist_new_uint(0), true));
    {
        // One array holding a real, a date, raw data and a nested dictionary, so walking it meets
        // kinds the settings seeds lack.
        plist_t root = plist_new_array();
        plist_array_append_item(root, plist_new_real(2.5));
        plist_array_append_item(root, plist_new_date(1000, 0));
        plist_array_append_item(root, plist_new_data("\x01\x02", 2));
        plist_t nested = plist_new_dict();
        plist_dict_set_item(nested, "k", plist_new_uint(7));
        plist_array_append_item(root, nested);
        seed("plist", "kinds.bin", serialized(root, true));
        seed("plist", "kinds.xml", serialized(root, false));
        plist_free(root);
    }

    seed("png", "solid-4x4", png(4, 4, false));
    seed("png", "alpha-7x3", png(7, 3, true));
    // Pixel 0 has alpha 0, so this image is a single fully transparent pixel.
    seed("png", "one-pixel", png(1, 1, true));

    // Exactly "N" and the name notify_fuzzer observes, so it must be delivered once. The next seed
    // differs only in its ending and must not be delivered; neither has a newline, as the whole
    // datagram is compared.
    seed("notify", "observed", "Ncom.example.fuzzinkwispapply");
    seed("notify", "other", "Ncom.example.fuzzinkwisphide");
    seed("notify", "question", "P17 settle-1-2");
    seed("notify", "answer", "A17 1 0");

    seed("filter", "bundles.xml", filter(false, false));
    seed("filter", "any.bin", filter(true, true));

    seed("control", "ping", "ping\n");
    seed("control", "launch", "launch\tcom.example.app\n");
    seed("control", "fire", "fire\tother-handled\r\n");
    // No line end, unlike the commands above.
    seed("control", "unfinished", "settle");

    seed("strokes", "sample.xml", strokes(false));
    seed("strokes", "sample.bin", strokes(true));

    seed("url", "panel", "InkWisp://com.example.app/act.html");
    seed("url", "lower-case", "inkwisp://a-b_c.9/act.html");
    // %2F and %3F decode to '/' and '?', so the host changes its meaning if it is decoded before
    // the URL is split.
    seed("url", "escaped", "InkWisp://evil.com%2Fx%3Fy/act.html");
    seed("url", "other-scheme", "http://host/path");

    // Depending on the device's own packages is allowed; checkAdmitted looks for their names only
    // in the package name, Conflicts, Replaces, Breaks and Provides.
    const std::string control = "Package: example.tweak\nVersion: 1.0\nArchitecture: inkwisp-sim\n"
                                "Depends: mobilesubstrate (>= 0.9.5000), libactivator\nMaintainer: t <t@example.com>\n"
                                "Description: a tweak\n";
    const std::string controlListing = member("drwxr-xr-x", 0, "./") + member("-rw-r--r--", 180, "./control")
        + member("-rw-r--r--", 120, "./md5sums");
    const std::string tweak = member("drwxr-xr-x", 0, "./") + member("drwxr-xr-x", 0, "./Library/")
        + member("drwxr-xr-x", 0, "./Library/MobileSubstrate/")
        + member("drwxr-xr-x", 0, "./Library/MobileSubstrate/DynamicLibraries/")
        + member("-rwxr-xr-x", 300488, "./Library/MobileSubstrate/DynamicLibraries/t.dylib")
        + member("-rw-r--r--", 310, "./Library/MobileSubstrate/DynamicLibraries/t.plist");
    seed("package", "tweak", package(control, controlListing, tweak));
    // All three links stay inside the root: "../usr/lib/../lib" followed from Library ends at
    // usr/lib, and the hard link names a file of this package. The root's own links lie on no
    // member's path.
    seed("package", "links",
         package(control, controlListing,
                 tweak + member("lrwxrwxrwx", 0, "./usr/lib/libt.so", "libt.so.1")
                     + member("hrwxr-xr-x", 0, "./Library/t", "./Library/MobileSubstrate/DynamicLibraries/t.dylib")
                     + member("lrwxrwxrwx", 0, "./Library/up", "../usr/lib/../lib"),
                 "usr/lib/other\nvar/mobile\n"));
    seed("package", "dotdot",
         package(control, controlListing, tweak + member("-rw-r--r--", 6, "./../../tmp/x/victim.txt")));
    // The member's name alone looks ordinary; it is the root's link "evil" that makes its folder a
    // link.
    seed("package", "across", package(control, controlListing, tweak + member("-rw-r--r--", 6, "./evil/f"), "evil\n"));
    seed("package", "link-out",
         package(control, controlListing, tweak + member("lrwxrwxrwx", 0, "./evil", "/outside")));
    // The scripts go in the control archive's listing, where maintainer scripts are looked for.
    seed("package", "scripts",
         package(control, controlListing + member("-rwxr-xr-x", 40, "./prerm") + member("-rwxr-xr-x", 40, "./postrm"),
                 tweak));
    // The added fields can simply be appended because `control` ends in a newline.
    seed("package", "owned",
         package(control + "Conflicts: libactivator\nReplaces: libactivator\nProvides: libactivator\n", controlListing,
                 tweak + member("-rwxr-xr-x", 1000, "./usr/lib/libactivator.so")));
    seed("package", "host-architecture", package("Package: a.b\nArchitecture: amd64\n", controlListing, tweak));
    // These listings are not tar's, so package_fuzzer reads them as "KIND PATH[\tTARGET]" lines: a
    // symlink a to b/c, a file below that link, and a hard link to that file.
    seed("package", "structural", package(control, "f ./control\n", "d ./\nl ./a\tb/c\nf ./a/x\nh ./h\t./a/x\n"));
    return 0;
}
