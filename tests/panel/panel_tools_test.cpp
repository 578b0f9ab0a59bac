// The panel's tool commands as the server, SpringBoard and the panel check
// them, and the pen's state read back from a file that may hold anything.
#include "Files.h"
#include "PanelTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace simdev;

namespace {

TEST(PanelTools, CommandsAreTakenOrRefusedInOneLine)
{
    // A case with a verb must parse to exactly that verb, colour and width; a case with nullopt
    // must be refused with a message that contains why. Fields a case leaves out stay zero, so
    // "undo" must also give a zero colour and width. The last case is 86 characters long, and it
    // must fail on the 64 character limit, not on the range of the width.
    struct Case {
        std::string line;
        std::optional<PanelVerb> verb;
        Rgb colour = {};
        double width = 0;
        const char* why = "";
    } cases[] = {
        { "colour #1E3caa", PanelVerb::Colour, { 0x1e, 0x3c, 0xaa } },
        { "width 1", PanelVerb::Width, {}, 1 },
        { "width 63.5", PanelVerb::Width, {}, 63.5 },
        { "eraser", PanelVerb::Eraser },
        { "undo", PanelVerb::Undo },
        { "redo", PanelVerb::Redo },
        { "clear", PanelVerb::Clear },
        { "cancel", PanelVerb::Cancel },
        { "off", PanelVerb::Off },
        { "done", PanelVerb::Done },
        { "", std::nullopt, {}, 0, "a panel tool is one of" },
        { "paint", std::nullopt, {}, 0, "a panel tool is one of" },
        { "undo  ", std::nullopt, {}, 0, "a panel tool is one of" },
        { "done now", std::nullopt, {}, 0, "done takes nothing more" },
        { "colour red", std::nullopt, {}, 0, "colour takes #rrggbb" },
        { "colour #12345g", std::nullopt, {}, 0, "colour takes #rrggbb" },
        { "colour", std::nullopt, {}, 0, "colour takes #rrggbb" },
        { "width 0.5", std::nullopt, {}, 0, "width takes points from 1 to 64" },
        { "width 65", std::nullopt, {}, 0, "width takes points from 1 to 64" },
        { "width nan", std::nullopt, {}, 0, "width takes points from 1 to 64" },
        { "width inf", std::nullopt, {}, 0, "width takes points from 1 to 64" },
        { "width 12px", std::nullopt, {}, 0, "width takes points from 1 to 64" },
        { "width " + std::string(80, '1'), std::nullopt, {}, 0, "at most 64 characters" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto command = parsePanelCommandLine(c.line);
        // An ASSERT, because the checks below dereference either the command or its error: going
        // on after a mismatch would read the side that isn't there.
        ASSERT_EQ(command.has_value(), c.verb.has_value()) << (command ? "" : command.error().message);
        if (!command) {
            EXPECT_NE(command.error().message.find(c.why), std::string::npos) << command.error().message;
            EXPECT_EQ(command.error().message.find('\n'), std::string::npos);
            continue;
        }
        EXPECT_EQ(command->verb, *c.verb);
        EXPECT_EQ(command->colour, c.colour);
        // Comparing doubles exactly works here because 0, 1 and 63.5 all have exact binary forms.
        EXPECT_EQ(command->width, c.width);
    }
}

// A file with values out of range keeps the defaults for those, and a
// state written is read back as it was.
TEST(PanelTools, StateFileKeepsWhatIsValid)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    std::string folder = testing::TempDir() + "/panel-tools-" + std::to_string(getpid());
    ASSERT_TRUE(makeFolders(folder));
    std::string path = folder + "/tools.plist";

    // Redo is left at its default, which the line below shows as redo=0.
    PanelToolState state;
    state.colour = { 1, 2, 3 };
    state.width = 33;
    state.eraser = true;
    state.canUndo = true;
    ASSERT_TRUE(writeFileAtomically(path, *state.toXml()));
    EXPECT_EQ(PanelToolState::fromFile(path), state);
    // Each colour part is padded to two hex digits, so 1, 2, 3 becomes #010203, and a whole width
    // is printed without decimals.
    EXPECT_EQ(state.line(), "colour=#010203 width=33 eraser=1 undo=1 redo=0");

    // Three bad values in one file: a colour that is not #rrggbb, a width far beyond 64 and a
    // string where undo is a boolean. Each must fall back by itself, and the keys left out must
    // too, for the result to equal a default state.
    ASSERT_TRUE(
        writeFileAtomically(path,
                            "<plist version=\"1.0\"><dict><key>colour</key><string>red</string>"
                            "<key>width</key><real>1e9</real><key>undo</key><string>yes</string></dict></plist>"));
    EXPECT_EQ(PanelToolState::fromFile(path), PanelToolState {});
    // A file that doesn't exist reads as the defaults, not as an error.
    EXPECT_EQ(PanelToolState::fromFile(folder + "/missing.plist"), PanelToolState {});
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
