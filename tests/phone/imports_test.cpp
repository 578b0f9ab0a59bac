// What each built plug-in takes from the platform libraries: only plain C
// names, none of the platform's C++ classes (mangled names) or its own
// extensions (names ending in _np). Names from the C and C++ runtime
// libraries are not the platform's and are not judged.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The dynamic symbols of a library, undefined or defined, without their
// version suffixes.
std::set<std::string> dynamicSymbols(const std::string& library, bool undefined)
{
    std::string command = std::string("nm -D --format=posix ") + (undefined ? "--undefined-only " : "--defined-only ")
        + "'" + library + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::set<std::string> names;
    if (!pipe) {
        ADD_FAILURE() << "cannot run nm on " << library;
        return names;
    }
    char line[4096];
    while (fgets(line, sizeof line, pipe.get())) {
        std::string name = split(line, ' ').front();
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

std::set<std::string> platformDefinitions()
{
    std::set<std::string> names;
    for (const std::string& library : split(INKWISP_PLATFORM_FILES, ':'))
        names.merge(dynamicSymbols(library, false));
    return names;
}

TEST(PhoneImports, PluginsImportOnlyPlainCNamesFromThePlatform)
{
    const std::set<std::string> platform = platformDefinitions();
    ASSERT_TRUE(platform.count("objc_msgSend")) << "the runtime offers no objc_msgSend";
    for (const std::string& plugin : split(INKWISP_PLUGIN_FILES, ':')) {
        SCOPED_TRACE(plugin);
        std::set<std::string> fromPlatform;
        for (const std::string& name : dynamicSymbols(plugin, true))
            if (platform.count(name))
                fromPlatform.insert(name);
        EXPECT_TRUE(fromPlatform.count("objc_msgSend"));
        for (const std::string& name : fromPlatform) {
            EXPECT_NE(name.rfind("_Z", 0), 0u) << "imports the platform's C++ name " << name;
            EXPECT_EQ(name.find("_np"), std::string::npos) << "imports the platform's own extension " << name;
        }
    }
}

} // namespace
