/*
 * Draws a toolbar of two rows and nine columns, and maps a point back to the tool under it.
 * Drawing and hit testing share the cell sizes and the SecondRow table, so a change to the layout
 * must keep both in step. Nothing is remembered between calls: the caller passes the state to
 * show.
 */
#include "PanelToolbar.h"

#include "CairoBitmap.h"

#include <cairo.h>

#include <cmath>

namespace simdev {

namespace {

// Indexed by column, in step with SecondRowLabels; the width cells have empty labels because they
// are drawn as dots.
constexpr Tool SecondRow[ToolbarColumns] = { Tool::Width, Tool::Width,  Tool::Width, Tool::Undo, Tool::Redo,
                                             Tool::Clear, Tool::Cancel, Tool::Off,   Tool::Done };
constexpr const char* SecondRowLabels[ToolbarColumns]
    = { "", "", "", "Undo", "Redo", "Clear", "Cancel", "Off", "Done" };

// `text` centred on (cx, cy), made smaller until it fits `room` points.
void label(cairo_t* cr, const char* text, double cx, double cy, double size, double room)
{
    cairo_text_extents_t extents;
    // Shrinks in half-point steps and stops at 6 even if the text is still too wide. The extents
    // of the last size tried are the ones used for centring.
    for (;; size -= 0.5) {
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, text, &extents);
        if (extents.width <= room || size <= 6)
            break;
    }
    // Subtracting the bearings centres the ink, not the text origin: with height 10, y_bearing -10
    // and cy 22, the baseline lands at 27.
    cairo_move_to(cr, cx - extents.width / 2 - extents.x_bearing, cy - extents.height / 2 - extents.y_bearing);
    cairo_show_text(cr, text);
}

void outline(cairo_t* cr, double x, double y, double w, double h)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, x + 2, y + 2, w - 4, h - 4);
    cairo_stroke(cr);
}

} // namespace

std::optional<ToolCell> toolAt(double widthPoints, double x, double y)
{
    // Written as a negated range so that NaN also fails, before the casts to int below.
    if (!(x >= 0 && x < widthPoints && y >= 0 && y < ToolbarHeight) || widthPoints <= 0)
        return std::nullopt;
    // The clamp guards against rounding at the right edge. At 360 points a cell is 40 wide, so x =
    // 130, y = 50 gives column 3, row 1: Undo.
    int column = std::min(ToolbarColumns - 1, static_cast<int>(x / (widthPoints / ToolbarColumns)));
    int row = static_cast<int>(y / ToolbarRowHeight);
    if (row == 0)
        return column < 8 ? ToolCell { Tool::Colour, column } : ToolCell { Tool::Eraser, 0 };
    return ToolCell { SecondRow[column], column < 3 ? column : 0 };
}

Bitmap renderToolbar(double widthPoints, double scale, const ToolbarState& state)
{
    // Rounded up, so a fractional last pixel is still covered.
    int width = static_cast<int>(std::ceil(widthPoints * scale));
    int height = static_cast<int>(std::ceil(ToolbarHeight * scale));
    Bitmap background = Bitmap::filled(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 40, 42, 48);
    auto toolbar = drawWithCairo(background, [&](cairo_t* cr) {
        cairo_scale(cr, scale, scale);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        double cell = widthPoints / ToolbarColumns;
        double row = ToolbarRowHeight;

        for (int i = 0; i < 8; ++i) {
            const PenColour& c = PenColours[i];
            cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
            cairo_arc(cr, cell * (i + 0.5), row / 2, std::min(cell, row) * 0.32, 0, 2 * M_PI);
            cairo_fill(cr);
            if (!state.eraser && state.colour == i)
                outline(cr, cell * i, 0, cell, row);
        }
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, cell * 8.2, row * 0.25, cell * 0.6, row * 0.5);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        label(cr, "Eraser", cell * 8.5, row / 2, 9, cell * 0.55);
        if (state.eraser)
            outline(cr, cell * 8, 0, cell, row);

        for (int i = 0; i < ToolbarColumns; ++i) {
            double cx = cell * (i + 0.5), cy = row * 1.5;
            if (i < 3) {
                cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
                // The dot shows the pen at its real width, capped at 0.7 of the row: 30.8 points,
                // so even the 28-point pen is not reduced.
                cairo_arc(cr, cx, cy, std::min(PenWidths[i], row * 0.7) / 2, 0, 2 * M_PI);
                cairo_fill(cr);
                if (state.width == i)
                    outline(cr, cell * i, row, cell, row);
                continue;
            }
            // Only Undo and Redo can be dimmed; for other tools both conditions hold.
            bool enabled
                = (SecondRow[i] != Tool::Undo || state.canUndo) && (SecondRow[i] != Tool::Redo || state.canRedo);
            double grey = enabled ? 0.95 : 0.45;
            if (SecondRow[i] == Tool::Done) {
                cairo_set_source_rgb(cr, 0.2, 0.45, 0.85);
                cairo_rectangle(cr, cell * i + 3, row + 6, cell - 6, row - 12);
                cairo_fill(cr);
            }
            cairo_set_source_rgb(cr, grey, grey, grey);
            label(cr, SecondRowLabels[i], cx, cy, 13, cell - 8);
        }
    });
    // If cairo gives no picture, the plain background is returned, still at the full size.
    return std::move(toolbar).value_or(background);
}

} // namespace simdev
