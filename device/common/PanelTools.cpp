/*
 * Turns tool commands into checked PanelCommand values and back into words, and the pen's state
 * into a display line or a property list. A command line is split and handed to the word parser,
 * so both forms obey the same rules. The words panelCommandWords gives for a parsed command can be
 * parsed again.
 */
#include "PanelTools.h"

#include "Plist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace simdev {

namespace {

constexpr const char* Usage
    = "a panel tool is one of: colour #rrggbb, width W, eraser, undo, redo, clear, cancel, off, done";

struct Plain {
    const char* word;
    PanelVerb verb;
};
// Used for both parsing and writing, so each spelling stands in one place.
constexpr Plain PlainVerbs[] = {
    { "eraser", PanelVerb::Eraser }, { "undo", PanelVerb::Undo },     { "redo", PanelVerb::Redo },
    { "clear", PanelVerb::Clear },   { "cancel", PanelVerb::Cancel }, { "off", PanelVerb::Off },
    { "done", PanelVerb::Done },
};

std::optional<double> widthOf(const std::string& text)
{
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end must be the text's own, which refuses "12px". The finite check is needed for "nan",
    // which strtod accepts and which would slip past both range comparisons, as they are false for
    // it.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < PenWidthLeast || value > PenWidthMost)
        return std::nullopt;
    return value;
}

// Built from the constants, so the message follows the range when it changes.
std::string widthRange()
{
    char text[64];
    std::snprintf(text, sizeof text, "width takes points from %g to %g", PenWidthLeast, PenWidthMost);
    return text;
}

} // namespace

CFExpected_np<PanelCommand> parsePanelCommand(const std::vector<std::string>& words)
{
    // Counts the single spaces that would join the words, so the limit matches the one for a line:
    // "width" and "12" make 1 + 5 + 2 = 8.
    size_t length = words.empty() ? 0 : words.size() - 1;
    for (const std::string& word : words)
        length += word.size();
    if (length > PanelCommandLongest)
        return CFFailure_np("a panel tool is at most " + std::to_string(PanelCommandLongest) + " characters");
    if (words.empty())
        return CFFailure_np(Usage);
    PanelCommand command;
    if (words[0] == "colour") {
        // A missing or extra word gets the same refusal as a bad colour.
        auto colour = words.size() == 2 ? parseColourText(words[1]) : std::nullopt;
        if (!colour)
            return CFFailure_np("colour takes #rrggbb");
        command.verb = PanelVerb::Colour;
        command.colour = *colour;
        return command;
    }
    if (words[0] == "width") {
        auto width = words.size() == 2 ? widthOf(words[1]) : std::nullopt;
        if (!width)
            return CFFailure_np(widthRange());
        command.verb = PanelVerb::Width;
        command.width = *width;
        return command;
    }
    for (const Plain& plain : PlainVerbs) {
        if (words[0] == plain.word) {
            if (words.size() != 1)
                return CFFailure_np(std::string(plain.word) + " takes nothing more");
            command.verb = plain.verb;
            return command;
        }
    }
    return CFFailure_np(Usage);
}

CFExpected_np<PanelCommand> parsePanelCommandLine(const std::string& line)
{
    // Checked before splitting, so an overlong line is refused without being taken apart.
    if (line.size() > PanelCommandLongest)
        return CFFailure_np("a panel tool is at most " + std::to_string(PanelCommandLongest) + " characters");
    std::vector<std::string> words;
    size_t start = 0;
    // Splits at every space, so a leading, trailing or doubled one makes an empty word: "undo "
    // becomes "undo" and "". Those are refused below, as is an empty line.
    for (;;) {
        size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    for (const std::string& word : words)
        if (word.empty())
            return CFFailure_np(Usage);
    return parsePanelCommand(words);
}

std::vector<std::string> panelCommandWords(const PanelCommand& command)
{
    if (command.verb == PanelVerb::Colour)
        return { "colour", colourText(command.colour) };
    if (command.verb == PanelVerb::Width) {
        char text[32];
        // Nine significant digits without trailing zeros: 12 gives "12" and 4.5 gives "4.5".
        std::snprintf(text, sizeof text, "%.9g", command.width);
        return { "width", text };
    }
    for (const Plain& plain : PlainVerbs)
        if (plain.verb == command.verb)
            return { plain.word };
    // The table covers every verb but the two handled above. A new verb without an entry there
    // would end here with no words.
    return {};
}

std::string colourText(Rgb colour)
{
    // Exactly the hash sign, six digits and the closing NUL.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

std::optional<Rgb> parseColourText(const std::string& text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    uint8_t parts[3];
    for (size_t i = 0; i < 3; ++i) {
        int value = 0;
        for (size_t j = 1; j <= 2; ++j) {
            // Skips the hash sign: part 0 reads characters 1 and 2, part 1 reads 3 and 4. The
            // digits "d7" give 13 * 16 + 7 = 215.
            char c = text[i * 2 + j];
            int digit = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'       ? c - 'a' + 10
                : c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                             : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        parts[i] = static_cast<uint8_t>(value);
    }
    return Rgb { parts[0], parts[1], parts[2] };
}

std::string PanelToolState::line() const
{
    char text[96];
    // The width is shortened to six significant digits here, while toXml stores the number itself.
    std::snprintf(text, sizeof text, "colour=%s width=%g eraser=%d undo=%d redo=%d", colourText(colour).c_str(), width,
                  eraser ? 1 : 0, canUndo ? 1 : 0, canRedo ? 1 : 0);
    return text;
}

std::optional<std::string> PanelToolState::toXml() const
{
    // The keys must stay the same as those fromFile looks up, or a field silently falls back to
    // its default.
    Plist plist = Plist::dictionary();
    plist.setString("colour", colourText(colour));
    plist.setReal("width", width);
    plist.setBool("eraser", eraser);
    plist.setBool("undo", canUndo);
    plist.setBool("redo", canRedo);
    return plist.toXml();
}

PanelToolState PanelToolState::fromFile(const std::string& path)
{
    PanelToolState state;
    Plist plist = Plist::readFile(path);
    // Each field is judged by itself, so a bad colour does not lose a good width.
    if (auto text = plistString(plistItem(plist.get(), "colour")))
        if (auto colour = parseColourText(*text))
            state.colour = *colour;
    if (auto width = plistNumber(plistItem(plist.get(), "width")))
        if (*width >= PenWidthLeast && *width <= PenWidthMost)
            state.width = *width;
    state.eraser = plistBool(plistItem(plist.get(), "eraser")).value_or(false);
    state.canUndo = plistBool(plistItem(plist.get(), "undo")).value_or(false);
    state.canRedo = plistBool(plistItem(plist.get(), "redo")).value_or(false);
    return state;
}

} // namespace simdev
