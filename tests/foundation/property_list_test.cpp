/*
 * Checks how property lists are read and written, from settings files on a temporary device down
 * to raw bytes in memory. Helpers build the input either with libplist or byte by byte, the latter
 * for shapes with shared references that are refused or sit just at a limit. The tests then pass
 * it through the dictionary reader or the data parser and look at the object, the error or the
 * logged line. The fixture supplies a device and an autorelease scope for each test, and a file
 * must be written beneath the device root before its device path is read.
 */
#include "TempDevice.h"

#include <Foundation/NSPropertyList.h>

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

// A path as the device sees it; the file itself lies beneath the temporary root.
const char* const kSettings = "/var/mobile/Library/Preferences/InkWisp/abc.plist";

enum class Format { XML, Binary };

// Encodes a tree made with libplist itself and frees it.
std::string encode(plist_t root, Format format)
{
    // The library allocates the buffer, so it is freed here along with the tree. The caller must
    // not use root afterwards.
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == Format::XML)
        plist_to_xml(root, &bytes, &length);
    else
        plist_to_bin(root, &bytes, &length);
    // Copies by length, since binary output may hold zero bytes that would end a C string early.
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(root);
    return out;
}

// Builds the settings dictionary, which takes over the value made by the callback. An empty
// callback leaves "enabled" out, so the dictionary has one key instead of two. The caller owns the
// result and normally hands it to encode, which frees it.
plist_t settingsWith(const std::function<plist_t()>& enabled)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "other", plist_new_string("ignored"));
    if (enabled)
        plist_dict_set_item(dict, "enabled", enabled());
    return dict;
}

// A binary property list whose first objects are the arrays given (object
// i refers to each object listed in arrays[i]) and whose last objects are
// the leaves given, encoded as the format stores them. Object 0 is the root.
std::string binaryList(const std::vector<std::vector<uint32_t>>& arrays, const std::vector<std::string>& leaves)
{
    // Appends the low `width` bytes of v, highest first, as the format wants: 258 with width 4
    // gives 00 00 01 02.
    auto big = [](std::string& out, uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& children : arrays) {
        // Offsets count from the start of the file, so the eight header bytes put object 0 at
        // offset 8.
        offsets.push_back(out.size());
        // The low half 0x0F says the count follows as an integer object, and 0x13 marks one of
        // eight bytes. An array of n children therefore takes 10 + 4n bytes.
        out += static_cast<char>(0xA0 | 0x0F);
        out += static_cast<char>(0x13);
        big(out, children.size(), 8);
        for (uint32_t child : children)
            big(out, child, 4);
    }
    for (const std::string& leaf : leaves) {
        // Leaves are numbered straight after the arrays, so with three arrays the first leaf is
        // object 3.
        offsets.push_back(out.size());
        out += leaf;
    }
    // Must be taken before the offsets are appended, because the trailer has to point at the first
    // of them.
    uint64_t table = out.size();
    for (uint64_t offset : offsets)
        big(out, offset, 8);
    // The trailer is 32 bytes: these six, the two widths, then the object count, the root index
    // and the table position. The widths 8 and 4 must agree with those used above for offsets and
    // references, or the reader would look up the wrong objects.
    out += std::string(6, '\0');
    out += static_cast<char>(8);
    out += static_cast<char>(4);
    big(out, offsets.size(), 8);
    big(out, 0, 8);
    big(out, table, 8);
    return out;
}

// Arrays only; the last object is an empty array.
std::string binaryArrays(const std::vector<std::vector<uint32_t>>& refs) { return binaryList(refs, { "\xA0" }); }

// A root array holding one array per size, each of that many references
// to one `true`.
std::string binarySharedTrue(const std::vector<uint32_t>& sizes)
{
    // The root is object 0 and the arrays follow it, so for three sizes the arrays are 1 to 3 and
    // the shared leaf is 4.
    auto leaf = static_cast<uint32_t>(sizes.size() + 1);
    std::vector<std::vector<uint32_t>> arrays(1);
    for (uint32_t i = 0; i < sizes.size(); ++i) {
        // Indexes arrays[0] afresh each time, because emplace_back may move the storage and would
        // leave a kept reference dangling.
        arrays[0].push_back(i + 1);
        // Makes an array of sizes[i] copies of the leaf's index, so a long array costs four bytes
        // an entry and no further objects in the file.
        arrays.emplace_back(sizes[i], leaf);
    }
    return binaryList(arrays, { "\x09" });
}

// A binary ASCII string of `length` bytes, as the format stores it.
std::string binaryText(uint32_t length)
{
    // The first byte marks an ASCII string whose length follows, the second a four-byte integer. A
    // length of 300 is then written as 00 00 01 2C.
    std::string out = "\x5F\x12";
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((length >> shift) & 0xff);
    return out + std::string(length, 'x');
}

const char* const kXmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";

// The same shape as binarySharedTrue, in XML.
std::string xmlTrues(const std::vector<uint32_t>& sizes)
{
    std::string xml = std::string(kXmlHead) + "<array>";
    // XML has no references, so each entry is written out: {2, 1} gives one array of two trues and
    // one of a single true.
    for (uint32_t size : sizes) {
        xml += "<array>";
        for (uint32_t i = 0; i < size; ++i)
            xml += "<true/>";
        xml += "</array>";
    }
    return xml + "</array></plist>";
}

// A dictionary of `keys` keys, made with the library.
plist_t dictionaryOf(size_t keys)
{
    plist_t dict = plist_new_dict();
    // The index keeps the keys distinct, k0, k1 and so on, so the dictionary holds exactly the
    // count asked for. The caller must free the result, which encode does.
    for (size_t i = 0; i < keys; ++i)
        plist_dict_set_item(dict, ("k" + std::to_string(i)).c_str(), plist_new_bool(1));
    return dict;
}

class PropertyList : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the scope ends while the temporary device still
    // exists.
    TempDevice device_;
    AutoreleaseScope scope_;
};

// Every kind "enabled" may hold, in both formats, read through the table
// method that settings readers send.
TEST_F(PropertyList, EnabledValueReadsByItsKind)
{
    // An empty `value` means the key is left out of the file, and a null `kind` means the lookup
    // must give nil.
    struct Case {
        const char* name;
        std::function<plist_t()> value;
        Class kind;
        bool enabled;
    };
    // The text cases show that case and a leading space do not matter, and the number cases that
    // anything but zero is true, -1 included. For the date, data, dictionary and array rows the
    // last field is not compared, as those kinds have no boolValue.
    const Case cases[] = {
        { "true", [] { return plist_new_bool(1); }, NSNumber::class_(), true },
        { "false", [] { return plist_new_bool(0); }, NSNumber::class_(), false },
        { "YES", [] { return plist_new_string("YES"); }, NSString::class_(), true },
        { "yes", [] { return plist_new_string("yes"); }, NSString::class_(), true },
        { "NO", [] { return plist_new_string("NO"); }, NSString::class_(), false },
        { "' y'", [] { return plist_new_string(" y"); }, NSString::class_(), true },
        { "T", [] { return plist_new_string("T"); }, NSString::class_(), true },
        { "'1'", [] { return plist_new_string("1"); }, NSString::class_(), true },
        { "'0'", [] { return plist_new_string("0"); }, NSString::class_(), false },
        { "''", [] { return plist_new_string(""); }, NSString::class_(), false },
        { "0", [] { return plist_new_uint(0); }, NSNumber::class_(), false },
        { "1", [] { return plist_new_uint(1); }, NSNumber::class_(), true },
        { "-1", [] { return plist_new_uint(static_cast<uint64_t>(-1)); }, NSNumber::class_(), true },
        { "2.5", [] { return plist_new_real(2.5); }, NSNumber::class_(), true },
        { "0.0", [] { return plist_new_real(0.0); }, NSNumber::class_(), false },
        { "date", [] { return plist_new_date(1000, 0); }, NSDate::class_(), false },
        { "data", [] { return plist_new_data("\x01", 1); }, NSData::class_(), false },
        { "dict", [] { return settingsWith([] { return plist_new_bool(1); }); }, NSDictionary::class_(), false },
        { "array",
          [] {
              plist_t a = plist_new_array();
              plist_array_append_item(a, plist_new_bool(1));
              return a;
          },
          NSArray::class_(), false },
        { "missing", nullptr, nullptr, false },
    };
    for (Format format : { Format::XML, Format::Binary }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == Format::XML ? " (XML)" : " (binary)"));
            device_.write(kSettings, encode(settingsWith(c.value), format));
            NSDictionary* settings = NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings));
            ASSERT_NE(settings, nullptr);
            // "other" is present in each file, so a count of 1 for the missing case shows that the
            // dictionary was read and just lacks the key.
            EXPECT_EQ(settings->count(), c.value ? 2u : 1u);
            id value = settings->objectForKey(NSSTR("enabled"));
            if (c.kind) {
                ASSERT_NE(value, nullptr);
                EXPECT_TRUE(reinterpret_cast<NSObject*>(value)->isKindOfClass(c.kind));
            } else {
                EXPECT_EQ(value, nullptr);
            }
            // Only strings and numbers have a boolean reading on the phone.
            bool reads = c.kind == NSString::class_() || c.kind == NSNumber::class_();
            // For the missing case value is nil. A message to nil answers false, which agrees with
            // `reads`, as a null kind equals neither class.
            EXPECT_EQ(objc_send<bool>(value, "respondsToSelector:"_sel, "boolValue"_sel), reads);
            // Kinds without boolValue must not be sent it, while nil may be and gives false.
            if (reads || value == nullptr) {
                EXPECT_EQ(objc_send<bool>(value, "boolValue"_sel), c.enabled);
            }
        }
    }
}

// Each file that is not a settings dictionary gives nil.
TEST_F(PropertyList, FilesThatAreNotADictionaryGiveNil)
{
    // The dictionary is a level of its own, so nested(d) has d + 1 containers.
    // NSPropertyListMaxDepth - 1 arrays therefore come to exactly the limit, which the last check
    // of this test expects to read.
    auto nested = [](int depth) {
        std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
        for (int i = 0; i < depth; ++i)
            xml += "<array>";
        for (int i = 0; i < depth; ++i)
            xml += "</array>";
        return xml + "</dict></plist>";
    };
    std::string xml = encode(settingsWith([] { return plist_new_bool(1); }), Format::XML);
    std::string binary = encode(settingsWith([] { return plist_new_bool(1); }), Format::Binary);
    // The first case passes this tree to encode, which frees it, so that case can run only once.
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_bool(1));

    // Each maker writes its file when called, not when the table is built, because the loop
    // empties the device folder before every case. The comma expressions drop what write returns
    // and give the device path instead.
    struct Case {
        const char* name;
        std::function<std::string()> make; // makes the file; returns the device path to read
    };
    const Case cases[] = {
        { "array root", [&] { return device_.write(kSettings, encode(array, Format::Binary)), kSettings; } },
        { "string root",
          [&] { return device_.write(kSettings, encode(plist_new_string("YES"), Format::XML)), kSettings; } },
        { "missing", [&] { return std::string("/var/mobile/none.plist"); } },
        { "empty", [&] { return device_.write(kSettings, ""), kSettings; } },
        { "text", [&] { return device_.write(kSettings, "enabled = YES;\n"), kSettings; } },
        { "truncated XML", [&] { return device_.write(kSettings, xml.substr(0, xml.size() / 2)), kSettings; } },
        { "truncated binary",
          [&] { return device_.write(kSettings, binary.substr(0, binary.size() - 10)), kSettings; } },
        { "binary header only", [&] { return device_.write(kSettings, "bplist00"), kSettings; } },
        { "binary with a bad trailer",
          [&] {
              std::string bad = binary;
              // The last 16 bytes hold the root index and the table position, so both become far
              // larger than the file.
              for (size_t i = bad.size() - 16; i < bad.size(); ++i)
                  bad[i] = '\xff';
              return device_.write(kSettings, bad), kSettings;
          } },
        { "binary key with a NUL byte",
          [&] {
              plist_t dict = plist_new_dict();
              plist_dict_set_item(dict, "kxq", plist_new_bool(1));
              std::string bad = encode(dict, Format::Binary);
              // Overwrites one byte of the key in place, so its length and all the offsets still
              // agree and the zero byte is the one thing changed.
              bad[bad.find("kxq") + 1] = '\0';
              return device_.write(kSettings, bad), kSettings;
          } },
        { "nested too deep", [&] { return device_.write(kSettings, nested(NSPropertyListMaxDepth + 10)), kSettings; } },
        { "folder",
          [&] {
              std::filesystem::create_directories(device_.root() + "/var/mobile/folder.plist");
              return std::string("/var/mobile/folder.plist");
          } },
        { "outside the root",
          [&] {
              // The file holds a valid settings dictionary. The path climbs past the root: the
              // first ".." returns from var to the root, the second goes to its parent.
              device_.outer().write("outside.plist", xml);
              return std::string("/var/../../outside.plist");
          } },
        { "relative path",
          [&] {
              // The same file would read with the leading slash, so here the relative path is what
              // must be refused.
              return device_.write(kSettings, xml), std::string("var/mobile/Library/Preferences/InkWisp/abc.plist");
          } },
        { "over the read limit",
          [&] {
              // The resize works on the real file, so it needs the path that write returns, not
              // the device path. The growth is filled with zero bytes to one byte past the limit.
              std::string path = device_.write(kSettings, xml);
              std::filesystem::resize_file(path, NSDataReadLimit + 1);
              return std::string(kSettings);
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this cleanup a case that writes no settings file could find the one before it.
        // Passing the error code keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(device_.root() + "/var", ignored);
        std::string path = c.make();
        EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(NSString::stringWithStdString(path)), nullptr);
    }
    EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(nullptr), nullptr);

    // The same nesting within the limit reads.
    device_.write(kSettings, nested(NSPropertyListMaxDepth - 1));
    EXPECT_NE(NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings)), nullptr);
}

// Shapes that would overflow the library's stack or multiply its work are
// refused before it parses them.
TEST_F(PropertyList, HostileShapesAreRefusedQuickly)
{
    // Far deeper than the limit that is accepted, and used for both the XML and the binary chain.
    const int deep = 200000;
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < deep; ++i)
        xml += "<array>";
    for (int i = 0; i < deep; ++i)
        xml += "</array>";
    xml += "</plist>";
    // value_or turns an error into null too, so this checks that no object came back, not which
    // reason was given.
    EXPECT_EQ(NSPropertyListFromData_np(xml.data(), xml.size()).value_or(nullptr), nullptr);

    // Closing tags hidden where another reader would not see them.
    const char* hidden[] = {
        "<plist a=\"></array></array>\"><array><array></array></array></plist>",
        "<plist><!-- </array> --><array></array></plist>",
        "<plist><array/ ><array></array></plist>",
    };
    // A scan that counted the closing tags inside the attribute or the comment would believe it
    // was less deep than the parser is. Opening tags placed after them could then slip under a
    // depth check.
    for (const char* text : hidden)
        EXPECT_EQ(NSPropertyListFromData_np(text, std::strlen(text)).value_or(nullptr), nullptr) << text;

    // Array i holds just array i + 1. The last one, 199999, refers to object 200000, the empty
    // array that binaryArrays adds at the end.
    std::vector<std::vector<uint32_t>> chain(deep);
    for (uint32_t i = 0; i < deep; ++i)
        chain[i] = { i + 1 };
    std::string binaryChain = binaryArrays(chain);
    EXPECT_EQ(NSPropertyListFromData_np(binaryChain.data(), binaryChain.size()).value_or(nullptr), nullptr);

    // Sixty arrays, each referring twice to the next: 2^60 nodes once
    // expanded, in a few hundred bytes.
    std::vector<std::vector<uint32_t>> doubling(60);
    // Object i is reached 2^i times from the root, twice for object 1 and four times for object 2.
    // The file holds 61 objects in all, so a bound on stored objects would not catch this.
    for (uint32_t i = 0; i < 60; ++i)
        doubling[i] = { i + 1, i + 1 };
    std::string binaryDoubling = binaryArrays(doubling);
    EXPECT_EQ(NSPropertyListFromData_np(binaryDoubling.data(), binaryDoubling.size()).value_or(nullptr), nullptr);

    // The same shapes, shallow and unshared, read.
    std::string shallow = binaryArrays({ { 1 }, { 2 }, { 3, 4 }, {}, {} });
    auto* array
        = reinterpret_cast<NSArray*>(NSPropertyListFromData_np(shallow.data(), shallow.size()).value_or(nullptr));
    ASSERT_NE(array, nullptr);
    // The root refers to object 1 alone. The empty array added at the end is object 5 here, and
    // nothing refers to it.
    EXPECT_EQ(array->count(), 1u);
}

// The work a list asks for is bounded by the limits, not by its size: each
// case is a small file over one limit, refused for that reason, beside the
// same shape just within it, which reads.
TEST_F(PropertyList, ListsOverALimitAreRefusedForThatLimit)
{
    // Taking the limits from the messages below, `full` holds 65536 and 131072 - 3 - 65536 = 65533
    // entries. Neither array is over its own limit, so those cases test the total alone.
    const uint32_t array = NSPropertyListMaxArrayCount;
    const auto dictionary = static_cast<size_t>(NSPropertyListMaxDictionaryCount);
    // A root, two arrays and their entries: exactly the object limit.
    const std::vector<uint32_t> full { array, static_cast<uint32_t>(NSPropertyListMaxObjects - 3 - array) };
    // With a limit of 8388608 this is 2796203. Three uses come to 8388609 bytes, one too many,
    // while two come to 5592406, although the text is stored once in both files.
    const uint32_t third = NSPropertyListMaxDecodedBytes / 3 + 1;
    // As long as the read limit by itself, so any markup around it takes the list over.
    std::string padding(NSPropertyListReadLimit, ' ');
    struct Case {
        const char* name;
        std::string bytes;
        // Empty when the list reads.
        std::string problem;
    };
    // The three arrays of trues are each at the array limit, so they fail on the total: 3 * 65536
    // entries plus four arrays is 196612 objects. Changing a limit means changing the number in
    // the expected texts as well.
    const Case cases[] = {
        { "binary: a million references to one true", binarySharedTrue({ 1000000 }),
          "has an array of more than 65536 entries" },
        { "binary: three arrays of shared trues", binarySharedTrue({ array, array, array }),
          "holds more than 131072 objects" },
        { "binary: shared trues up to the object limit", binarySharedTrue(full), "" },
        { "binary: a text referenced three times", binaryList({ { 1, 1, 1 } }, { binaryText(third) }),
          "holds more than 8388608 bytes of text and data" },
        { "binary: a text referenced twice", binaryList({ { 1, 1 } }, { binaryText(third) }), "" },
        { "binary: too many keys", encode(dictionaryOf(dictionary + 1), Format::Binary),
          "has a dictionary of more than 4096 keys" },
        { "binary: keys up to the limit", encode(dictionaryOf(dictionary), Format::Binary), "" },
        { "XML: too many keys", encode(dictionaryOf(dictionary + 1), Format::XML),
          "has a dictionary of more than 4096 keys" },
        { "XML: keys up to the limit", encode(dictionaryOf(dictionary), Format::XML), "" },
        { "XML: an array too long", xmlTrues({ array + 1 }), "has an array of more than 65536 entries" },
        { "XML: three arrays of trues", xmlTrues({ array, array, array }), "holds more than 131072 objects" },
        { "XML: trues up to the object limit", xmlTrues(full), "" },
        { "XML: over the read limit", std::string(kXmlHead) + "<true/>" + padding + "</plist>",
          "is larger than 8388608 bytes" },
        { "XML: a closing tag of another container", std::string(kXmlHead) + "<array></dict></plist>",
          "is not a property list" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scope for each case, so the objects of one large list need not last until the test
        // ends.
        AutoreleaseScope scope;
        CFExpected_np<id> root = NSPropertyListFromData_np(c.bytes.data(), c.bytes.size());
        if (c.problem.empty()) {
            // Stops the test here on failure, because the next line reads the value and an
            // expected holding an error has none.
            ASSERT_TRUE(root) << root.error().message;
            EXPECT_NE(*root, nullptr);
        } else {
            EXPECT_FALSE(root);
            // A failed EXPECT_FALSE lets the test go on, so the error is read only when there is
            // one.
            EXPECT_EQ(root ? std::string() : root.error().message, c.problem);
            // Every refusal here but the last is over a limit, and says so
            // in its code.
            bool overLimit = c.problem != "is not a property list";
            // The mismatched closing tag must carry some other code, so callers can tell a list
            // that is too big from one that is malformed.
            EXPECT_EQ(!root && root.error().code == E2BIG, overLimit);
        }
    }
}

// A settings file refused for its shape leaves one line naming it and why.
TEST_F(PropertyList, ARefusedSettingsFileIsLoggedOnce)
{
    // These settings are global. The test uses EXPECT rather than ASSERT throughout, so a failed
    // check still reaches the last line, which turns the echo back on.
    CFSystemLogSetEcho_np(false);
    CFSystemLogStartCapture_np();
    CFSystemLogClearCapture_np();
    device_.write(kSettings, encode(dictionaryOf(NSPropertyListMaxDictionaryCount + 1), Format::XML));
    EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings)), nullptr);
    // Comparing the whole vector checks the text and also that there is just one line. The path in
    // it is the device path, not the real one under the temporary root.
    EXPECT_EQ(CFSystemLogCapturedTexts_np(),
              std::vector<std::string> { std::string("NSDictionary: ") + kSettings
                                         + " not read: has a dictionary of more than 4096 keys" });

    // A missing file is no refusal.
    CFSystemLogClearCapture_np();
    EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(NSSTR("/var/mobile/none.plist")), nullptr);
    EXPECT_TRUE(CFSystemLogCapturedTexts_np().empty());
    CFSystemLogSetEcho_np(true);
}

TEST_F(PropertyList, NothingIsReadWithoutADeviceRoot)
{
    device_.write(kSettings, encode(settingsWith([] { return plist_new_bool(1); }), Format::XML));
    // Shows that the file reads while the root is set, so the nil below comes from clearing the
    // root and not from a bad file.
    ASSERT_NE(NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings)), nullptr);
    CFDeviceRootSet_np("");
    EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings)), nullptr);
}

TEST_F(PropertyList, UidsAreSkippedAndRepeatedKeysKeepTheLastValue)
{
    // The same kind is placed in two positions, as a dictionary value and as an array entry, since
    // each container has to leave it out in its own way.
    plist_t dict = settingsWith([] { return plist_new_uid(7); });
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_uid(1));
    plist_array_append_item(array, plist_new_string("kept"));
    plist_dict_set_item(dict, "list", array);
    device_.write(kSettings, encode(dict, Format::Binary));
    NSDictionary* read = NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->objectForKey(NSSTR("enabled")), nullptr);
    auto* list = reinterpret_cast<NSArray*>(read->objectForKey(NSSTR("list")));
    ASSERT_NE(list, nullptr);
    // The array is closed up rather than given a gap: "kept" was entry 1 in the file and is entry
    // 0 here.
    ASSERT_EQ(list->count(), 1u);
    EXPECT_EQ(reinterpret_cast<NSString*>(list->objectAtIndex(0))->str(), "kept");

    // The values differ so that the result shows which one won: false comes first, true last. The
    // length passed below leaves out the terminating zero of the literal.
    const char repeated[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                            "<key>enabled</key><false/><key>enabled</key><true/></dict></plist>";
    NSDictionary* twice
        = reinterpret_cast<NSDictionary*>(NSPropertyListFromData_np(repeated, sizeof repeated - 1).value_or(nullptr));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->count(), 1u);
    EXPECT_TRUE(objc_send<bool>(twice->objectForKey(NSSTR("enabled")), "boolValue"_sel));
}

// What the writer stores, the reader gives back with its kind, in both
// formats, including integers that need all 64 bits.
TEST_F(PropertyList, WrittenValuesReadBackWithTheirKinds)
{
    const uint8_t bytes[] = { 0, 1, 2, 255 };
    NSMutableDictionary* inner = NSMutableDictionary::dictionary();
    inner->setObject_forKey(reinterpret_cast<id>(NSSTR("v")), reinterpret_cast<id>(NSSTR("k")));
    NSMutableDictionary* root = NSMutableDictionary::dictionary();
    // Takes void* so that a pointer to any of the classes can be passed without a cast at each
    // call.
    auto set = [&](const char* key, void* value) {
        root->setObject_forKey(reinterpret_cast<id>(value), reinterpret_cast<id>(NSSTR(key)));
    };
    set("string", NSSTR("text"));
    set("bool", NSNumber::numberWithBool(true));
    set("negative", NSNumber::numberWithLongLong(-5));
    set("min", NSNumber::numberWithLongLong(std::numeric_limits<int64_t>::min()));
    set("unsigned", NSNumber::numberWithUnsignedLongLong(std::numeric_limits<uint64_t>::max()));
    set("real", NSNumber::numberWithDouble(2.5));
    set("date", NSDate::dateWithTimeIntervalSinceReferenceDate(1000.5));
    set("data", NSData::dataWithBytes(bytes, sizeof bytes));
    set("array", NSArray::arrayWithObjects({ reinterpret_cast<id>(NSSTR("a")), reinterpret_cast<id>(inner) }));

    for (auto format : { NSPropertyListFormat_np::XML, NSPropertyListFormat_np::Binary }) {
        SCOPED_TRACE(format == NSPropertyListFormat_np::XML ? "XML" : "binary");
        // A real path on the host, so it is read back with the function for real files and not
        // through the device root. The second format overwrites the first.
        std::string path = device_.root() + "/written.plist";
        ASSERT_TRUE(NSPropertyListWriteFile_np(reinterpret_cast<id>(root), path, format));
        NSDictionary* read = NSDictionaryWithContentsOfRealFile_np(path);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->count(), root->count());
        auto number = [&](const char* key) { return reinterpret_cast<NSNumber*>(read->objectForKey(NSSTR(key))); };
        EXPECT_EQ(reinterpret_cast<NSString*>(read->objectForKey(NSSTR("string")))->str(), "text");
        // Checks the kind and not just the value, since a boolean stored as the integer 1 would
        // still read as true.
        EXPECT_EQ(number("bool")->kind(), NSNumber::Kind::Boolean);
        EXPECT_EQ(number("negative")->longLongValue(), -5);
        // -5 and 2^64 - 5 have the same 64 bits, so the value alone would not show a lost sign.
        EXPECT_FALSE(number("negative")->isUnsigned_np());
        EXPECT_EQ(number("min")->longLongValue(), std::numeric_limits<int64_t>::min());
        EXPECT_EQ(number("real")->kind(), NSNumber::Kind::Real);
        EXPECT_EQ(number("real")->doubleValue(), 2.5);
        EXPECT_TRUE(number("unsigned")->isUnsigned_np());
        EXPECT_EQ(number("unsigned")->unsignedLongLongValue(), std::numeric_limits<uint64_t>::max());
        // XML dates are written to the second.
        EXPECT_EQ(reinterpret_cast<NSDate*>(read->objectForKey(NSSTR("date")))->timeIntervalSinceReferenceDate(),
                  format == NSPropertyListFormat_np::XML ? 1000 : 1000.5);
        EXPECT_EQ(reinterpret_cast<NSData*>(read->objectForKey(NSSTR("data")))->vector(),
                  std::vector<uint8_t>(bytes, bytes + sizeof bytes));
        auto* array = reinterpret_cast<NSArray*>(read->objectForKey(NSSTR("array")));
        ASSERT_EQ(array->count(), 2u);
        auto* readInner = reinterpret_cast<NSDictionary*>(array->objectAtIndex(1));
        EXPECT_EQ(reinterpret_cast<NSString*>(readInner->objectForKey(NSSTR("k")))->str(), "v");
    }

    // An object that is no property-list kind is refused, and nothing is
    // written.
    std::string refused = device_.root() + "/refused.plist";
    set("object", NSObject::alloc()->autorelease());
    // The same root as above with one bad value added, so a single unsuitable object must stop the
    // whole write. No format is given, so the default applies.
    EXPECT_FALSE(NSPropertyListWriteFile_np(reinterpret_cast<id>(root), refused));
    EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST_F(PropertyList, UnsignedIntegersFromFilesKeepAllBits)
{
    // Both integers have all 64 bits set, so only the signedness kept with each number tells them
    // apart.
    const char xml[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                       "<integer>18446744073709551615</integer><integer>-1</integer></array></plist>";
    auto* array = reinterpret_cast<NSArray*>(NSPropertyListFromData_np(xml, sizeof xml - 1).value_or(nullptr));
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count(), 2u);
    auto* big = reinterpret_cast<NSNumber*>(array->objectAtIndex(0));
    auto* minusOne = reinterpret_cast<NSNumber*>(array->objectAtIndex(1));
    EXPECT_TRUE(big->isUnsigned_np());
    EXPECT_EQ(big->unsignedLongLongValue(), std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(minusOne->isUnsigned_np());
    EXPECT_EQ(minusOne->longLongValue(), -1);
}

} // namespace
