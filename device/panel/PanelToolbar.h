// PanelToolbar: the drawing panel's own toolbar, two rows across the top of
// its screen, drawn by the panel into its own frame and never into the
// drawing.
//
//   row 1: the eight pen colours, then the eraser
//   row 2: the three pen widths, Undo, Redo, Clear, Cancel, Off, Done
//
// Each row is ToolbarRowHeight points high and split into ToolbarColumns
// equal cells, one tool a cell.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <optional>
#include <string>

namespace simdev {

inline constexpr double ToolbarRowHeight = 44;
inline constexpr int ToolbarRows = 2;
inline constexpr int ToolbarColumns = 9;
inline constexpr double ToolbarHeight = ToolbarRowHeight * ToolbarRows;

struct PenColour {
    const char* name;
    uint8_t red, green, blue;
};

inline constexpr PenColour PenColours[8] = {
    { "black", 20, 20, 20 },  { "red", 215, 40, 40 },  { "orange", 240, 140, 20 }, { "yellow", 245, 205, 30 },
    { "green", 40, 160, 70 }, { "blue", 30, 60, 170 }, { "purple", 130, 60, 180 }, { "brown", 120, 75, 40 },
};
// In points: fine, the sample's, broad.
inline constexpr double PenWidths[3] = { 4, 12, 28 };

enum class Tool { Colour, Eraser, Width, Undo, Redo, Clear, Cancel, Off, Done };

struct ToolCell {
    Tool tool;
    // Which colour or width.
    int index = 0;
};

struct ToolbarState {
    int colour = 5;
    int width = 1;
    bool eraser = false;
    bool canUndo = false;
    bool canRedo = false;
    bool operator==(const ToolbarState&) const = default;
};

// The tool under `x`, `y` (points from the toolbar's top left); nullopt
// outside the toolbar.
std::optional<ToolCell> toolAt(double widthPoints, double x, double y);

// The toolbar as it looks in `state`, `scale` pixels to a point.
Bitmap renderToolbar(double widthPoints, double scale, const ToolbarState& state);

} // namespace simdev
