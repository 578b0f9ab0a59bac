// Which bundle identifiers may name a settings file: only those that stay
// one file name inside the settings folder.
#include "FilterModule.h"

#include <Foundation/NSString.h>
#include <gtest/gtest.h>

namespace {

struct NameCase {
    std::string identifier;
    bool allowed;
};

TEST(SettingsName, OnlyIdentifiersThatStayInTheFolder)
{
    const NameCase cases[] = {
        { "abc", true },
        { "com.example.notes", true },
        { "...", true },
        { "a..b", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "/", false },
        { "../Other/abc", false },
        { "sub/abc", false },
        { std::string("abc\0/../x", 9), false },
        { std::string("ab\0c", 4), false },
    };
    AutoreleaseScope scope;
    for (const NameCase& c : cases)
        EXPECT_EQ(isSettingsName(NSString::stringWithStdString(c.identifier)), c.allowed)
            << "identifier of " << c.identifier.size() << " bytes: \"" << c.identifier.c_str() << "\"";
}

} // namespace
