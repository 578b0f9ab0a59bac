// The trigger plug-in needs the action library at load time: beside a copy
// of the library it loads and starts; alone it fails to load, cleanly, and
// nothing of it runs. This program is not linked to the action library.
#include "TempFolder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <Foundation/NSString.h>
#include <UIKit/UIImage.h>
#include <objc/runtime.h>

#include <filesystem>
#include <string>

namespace {

TEST(TriggerLoading, FailsWithoutTheActionLibraryAndLoadsBesideIt)
{
    // The rest of the platform the plug-in needs is loaded, as in any host.
    ASSERT_NE(UIImage::class_(), nullptr);
    ASSERT_NE(NSSTR("loaded"), nullptr);
    ASSERT_EQ(dlopen("libactivator.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "this program must not load it";
    // Removed when the test ends, however it ends.
    TempFolder temp("trigger-loading");
    ASSERT_FALSE(temp.path().empty());
    std::filesystem::path folder = temp.path();
    std::filesystem::path plugin = folder / "inkwispstepa.so";
    std::filesystem::copy_file(INKWISP_TRIGGER_PLUGIN, plugin);

    EXPECT_EQ(dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const char* error = dlerror();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("libactivator.so"), std::string::npos) << error;
    EXPECT_EQ(objc_getClass("inkwispstepa"), nullptr) << "nothing of the plug-in ran";

    std::filesystem::copy_file(INKWISP_ACTIVATOR_LIBRARY, folder / "libactivator.so");
    void* loaded = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(loaded, nullptr) << dlerror();
    EXPECT_NE(objc_getClass("inkwispstepa"), nullptr);
    EXPECT_NE(objc_getClass("LAActivator"), nullptr);
}

} // namespace
