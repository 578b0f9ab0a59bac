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

fs::path corpus;

void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::path folder = corpus / target;
    fs::create_directories(folder);
    std::string error;
    if (!simdev::writeFileAtomically((folder / ("seed-" + name)).string(), bytes, error)) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
        std::exit(1);
    }
}

std::string bytesOf(NSData* data)
{
    return data ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : std::string();
}

std::string serialized(plist_t node, bool binary)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &bytes, &length);
    else
        plist_to_xml(node, &bytes, &length);
    std::string text(bytes ? bytes : "", length);
    std::free(bytes);
    return text;
}

std::string settings(plist_t value, bool binary)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "enabled", value);
    plist_dict_set_item(root, "other", plist_new_array());
    std::string text = serialized(root, binary);
    plist_free(root);
    return text;
}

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
        for (size_t i = 0; i < stroke.points.size() && i < 8; ++i) {
            plist_t xy = plist_new_array();
            plist_array_append_item(xy, plist_new_real(stroke.points[i].x));
            plist_array_append_item(xy, plist_new_real(stroke.points[i].y));
            plist_array_append_item(points, xy);
        }
        plist_dict_set_item(item, "points", points);
        plist_dict_set_item(item, "width", plist_new_real(stroke.width));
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
        uint8_t alpha = translucent ? static_cast<uint8_t>(i * 37) : 255;
        uint8_t value = static_cast<uint8_t>((i * 91) * alpha / 255);
        pixels.insert(pixels.end(), { value, static_cast<uint8_t>(value / 2), static_cast<uint8_t>(alpha - value / 3), alpha });
    }
    return bytesOf(UIImagePNGRepresentation(UIImage::imageWithPixels_np(width, height, std::move(pixels), 1)));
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
    seed("plist", "enabled-yes.bin", settings(plist_new_string(" YES"), true));
    seed("plist", "enabled-zero.bin", settings(plist_new_uint(0), true));
    {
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
    seed("png", "one-pixel", png(1, 1, true));

    seed("notify", "observed", "Ncom.example.fuzzinkwispapply");
    seed("notify", "other", "Ncom.example.fuzzinkwisphide");
    seed("notify", "question", "P17 settle-1-2");
    seed("notify", "answer", "A17 1 0");

    seed("filter", "bundles.xml", filter(false, false));
    seed("filter", "any.bin", filter(true, true));

    seed("control", "ping", "ping\n");
    seed("control", "launch", "launch\tcom.example.app\n");
    seed("control", "fire", "fire\tother-handled\r\n");
    seed("control", "unfinished", "settle");

    seed("strokes", "sample.xml", strokes(false));
    seed("strokes", "sample.bin", strokes(true));

    seed("url", "panel", "InkWisp://com.example.app/act.html");
    seed("url", "lower-case", "inkwisp://a-b_c.9/act.html");
    seed("url", "escaped", "InkWisp://evil.com%2Fx%3Fy/act.html");
    seed("url", "other-scheme", "http://host/path");
    return 0;
}
