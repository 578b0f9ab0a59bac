// Both plug-ins export the eleven shared names, unmangled, with exactly
// these bytes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Name {
    const char* symbol;
    const char* value;
};

// Both plug-ins are held to this one table, so a changed value has to change in each of them
// together.
constexpr Name kNames[] = {
    { "inkwispactivator", "quennick9.inkwispactivator" },
    { "inkwisppanelid", "quennick9.inkwisppanel" },
    { "inkwisppanelapplyappend", "inkwispapply" },
    { "inkwisppanelhideappend", "inkwisphide" },
    { "inkwispopenoriginal", "quennick9.inkwispopenoriginal" },
    { "inkwispdidhide", "quennick9.inkwispdidhide" },
    { "inkwisppanelscheme", "InkWisp" },
    { "inkwispsettingfolder", "/var/mobile/Library/Preferences/InkWisp" },
    { "inkwispplist", ".plist" },
    { "inkwispenabled", "enabled" },
    { "inkwispimgformat", ".png" },
};

// The parameter is the library's file name without folder and ".so".
class ExportedNames : public ::testing::TestWithParam<const char*> { };

TEST_P(ExportedNames, EveryNameHasItsExactValue)
{
    std::string path = std::string(INKWISP_LIB_DIR) + "/" + GetParam() + ".so";
    // RTLD_NOW resolves all functions at load, so a missing import fails here and not at a later
    // call. RTLD_LOCAL keeps one plug-in's names from serving lookups made by the other.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const Name& name : kNames) {
        // The address dlsym returns is read as the text itself, so each name has to be exported as
        // a character array, not as a pointer to one.
        auto* value = static_cast<const char*>(dlsym(lib, name.symbol));
        ASSERT_NE(value, nullptr) << name.symbol << " is not exported by " << GetParam();
        // The extra byte compares the terminating NUL: "enabled" is checked over 8 bytes, so a
        // longer value that merely starts the same fails.
        EXPECT_EQ(std::memcmp(value, name.value, std::strlen(name.value) + 1), 0)
            << name.symbol << " in " << GetParam() << " is \"" << value << "\"";
    }
}

TEST_P(ExportedNames, InternalSymbolsStayHidden)
{
    std::string path = std::string(INKWISP_LIB_DIR) + "/" + GetParam() + ".so";
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* hidden : { "loadSettings", "tryAttachFilter", "allowToStart", "captureAndOpenPanel" })
        EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden << " is visible in " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Plugins, ExportedNames, ::testing::Values("inkwispstepa", "inkwispstepb"));

} // namespace
