/*
 * Lays pictures in one row, each scaled into a cell with a frame and a caption. contactSheetCell
 * holds the geometry, and contactSheet uses it both to size the paper and to place each picture,
 * so the two agree. The drawing runs inside drawWithCairo, over a plain Bitmap as the paper.
 */
#include "ContactSheet.h"

#include "CairoBitmap.h"

#include <cmath>

namespace simdev {

SheetCell contactSheetCell(size_t index, uint32_t width, uint32_t height)
{
    auto w = static_cast<uint32_t>(std::lround(width * ContactSheetFactor));
    auto h = static_cast<uint32_t>(std::lround(height * ContactSheetFactor));
    // For 400 x 800 pictures a cell is 200 x 400, and index 2 lies at x = 24 + 2 * (200 + 24) =
    // 472.
    return { ContactSheetMargin + static_cast<uint32_t>(index) * (w + ContactSheetMargin), ContactSheetMargin, w, h };
}

Bitmap contactSheet(const std::vector<SheetPicture>& pictures)
{
    if (pictures.empty())
        return {};
    uint32_t width = pictures[0].picture->width, height = pictures[0].picture->height;
    // One cell size serves the whole sheet, so a picture of another size is refused. Refusing
    // empty ones also keeps the divisions by width and height below from dividing by zero.
    for (const SheetPicture& p : pictures)
        if (p.picture->width != width || p.picture->height != height || p.picture->empty())
            return {};
    SheetCell last = contactSheetCell(pictures.size() - 1, width, height);
    // Two 400 x 800 pictures need 248 + 200 + 24 = 472 pixels across and 24 + 400 + 64 + 12 = 500
    // down.
    Bitmap paper = Bitmap::filled(last.x + last.width + ContactSheetMargin,
                                  last.y + last.height + ContactSheetCaptionHeight + ContactSheetMargin / 2,
                                  ContactSheetPaper, ContactSheetPaper, ContactSheetPaper);
    auto sheet = drawWithCairo(paper, [&](cairo_t* cr) {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 22);
        for (size_t i = 0; i < pictures.size(); ++i) {
            SheetCell cell = contactSheetCell(i, width, height);
            cairo_surface_t* picture = surfaceFromBitmap(*pictures[i].picture);
            cairo_save(cr);
            cairo_rectangle(cr, cell.x, cell.y, cell.width, cell.height);
            cairo_clip(cr);
            cairo_translate(cr, cell.x, cell.y);
            // Taken from the rounded cell, not from the factor, so the picture fills it exactly: a
            // width of 401 gives a cell of 201 and a scale of 201 / 401.
            cairo_scale(cr, double(cell.width) / width, double(cell.height) / height);
            cairo_set_source_surface(cr, picture, 0, 0);
            // The filter belongs to the current source, so it is set after the source is.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            // Drops the clip and the scale, so the frame and caption are drawn in sheet pixels.
            cairo_restore(cr);
            cairo_surface_destroy(picture);

            // A thin frame, so a white picture still has an edge.
            cairo_set_source_rgb(cr, 0.6, 0.6, 0.62);
            cairo_set_line_width(cr, 1);
            // The half-pixel offset centres the line on the row or column of pixels just outside
            // the picture, which keeps it sharp.
            cairo_rectangle(cr, cell.x - 0.5, cell.y - 0.5, cell.width + 1, cell.height + 1);
            cairo_stroke(cr);

            cairo_text_extents_t extents;
            cairo_text_extents(cr, pictures[i].caption.c_str(), &extents);
            cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
            // Centred by the text's advance, with the baseline 8 pixels below the middle of the
            // caption band.
            cairo_move_to(cr, cell.x + cell.width / 2.0 - extents.x_advance / 2,
                          cell.y + cell.height + ContactSheetCaptionHeight / 2.0 + 8);
            cairo_show_text(cr, pictures[i].caption.c_str());
        }
    });
    return std::move(sheet).value_or(Bitmap {});
}

} // namespace simdev
