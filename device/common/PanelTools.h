// PanelTools: the drawing panel's pens and the tool commands a live page
// sends it, checked in one place for the page's server, SpringBoard and the
// panel, so that whatever the server accepts the others take.
//
//   colour #rrggbb   the pen's colour (the eraser is put down)
//   width W          the pen's width in points, PenWidthLeast to PenWidthMost
//   eraser           the eraser: strokes in the drawing's white
//   undo, redo, clear
//   cancel, off, done   end the session (DrawingPanel says how)
//
// A command is at most PanelCommandLongest characters in all, its words
// separated by single spaces.
//
// The panel's tools as a page shows them (PanelToolState) go to the page as
// one line, "colour=#rrggbb width=W eraser=0|1 undo=0|1 redo=0|1".
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct PenColour {
    const char* name;
    uint8_t red, green, blue;
};

inline constexpr PenColour PenColours[8] = {
    { "black", 20, 20, 20 },  { "red", 215, 40, 40 },  { "orange", 240, 140, 20 }, { "yellow", 245, 205, 30 },
    { "green", 40, 160, 70 }, { "blue", 30, 60, 170 }, { "purple", 130, 60, 180 }, { "brown", 120, 75, 40 },
};

struct PenWidth {
    const char* name;
    double points;
};
inline constexpr PenWidth PenWidths[3] = { { "fine", 4 }, { "medium", 12 }, { "broad", 28 } };
inline constexpr double PenWidthLeast = 1;
inline constexpr double PenWidthMost = 64;

inline constexpr size_t PanelCommandLongest = 64;

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

enum class PanelVerb { Colour, Width, Eraser, Undo, Redo, Clear, Cancel, Off, Done };

struct PanelCommand {
    PanelVerb verb = PanelVerb::Undo;
    // For Colour.
    Rgb colour;
    // For Width.
    double width = 0;
};

// The words of one command (without a request's name); the command, or a
// one-line reason it is refused.
CFExpected_np<PanelCommand> parsePanelCommand(const std::vector<std::string>& words);
// The same for a command as one line of text (words split at spaces).
CFExpected_np<PanelCommand> parsePanelCommandLine(const std::string& line);

// The command's words in their one spelling, as SpringBoard and the panel
// are handed them.
std::vector<std::string> panelCommandWords(const PanelCommand& command);

// "#rrggbb", lower case; and back (nullopt for anything else).
std::string colourText(Rgb colour);
std::optional<Rgb> parseColourText(const std::string& text);

// The pen as the panel has it now.
struct PanelToolState {
    Rgb colour { PenColours[5].red, PenColours[5].green, PenColours[5].blue };
    double width = PenWidths[1].points;
    bool eraser = false;
    bool canUndo = false;
    bool canRedo = false;
    bool operator==(const PanelToolState&) const = default;

    std::string line() const;
    // The state as a property list's XML, and read back from one (the
    // fields it lacks or holds out of range keep their defaults).
    std::optional<std::string> toXml() const;
    static PanelToolState fromFile(const std::string& path);
};

} // namespace simdev
