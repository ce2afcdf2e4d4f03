// Film layouts: a regular grid of images ("STANDARD") or a list of image boxes placed freely on the
// film ("CUSTOM"), with the text form kept in the print configuration. Plain values without locks;
// nothing here throws except std::bad_alloc.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

// One image box: position and size on the film in relative units, and two integers: the columns and
// rows of a regular grid, or the box's own grid of images.
struct LFC_API LDisplayFormat {
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    int columns = 0;
    int rows = 0;

    LDisplayFormat() = default;
    LDisplayFormat(float l, float t, float w, float h, int c, int r)
        : left(l), top(t), width(w), height(h), columns(c), rows(r) {}

    bool operator==(const LDisplayFormat& f) const {
        return left == f.left && top == f.top && width == f.width && height == f.height &&
               columns == f.columns && rows == f.rows;
    }
    bool operator!=(const LDisplayFormat& f) const { return !(*this == f); }
};

struct LFC_API LDisplayFormats {
    AnsiString type;                 // contains "STANDARD" or "CUSTOM"
    int count = 0;                   // number of images on the film
    LVector<LDisplayFormat> formats; // the boxes

    // Replaces the value from the configuration's text; `type` is stored whatever it holds.
    //   type containing "STANDARD": text "columns,rows"; one box with zero floats and the two integers,
    //     count = columns * rows (clamped to the int range). True.
    //   type containing "CUSTOM": text "count|box|box|...", each box "left,top,width,height,columns,rows"
    //     (four real numbers, two integers). A box is kept only when it has all six numbers and both
    //     integers are non-zero; empty parts are skipped. True.
    //   any other type: false (count 0, no boxes).
    // Numbers are read as the leading decimal number of each field (blanks before it allowed, any
    // decimal point is "."); a field that does not start with one reads as 0.
    bool Load(const AnsiString& type, const AnsiString& text);
    // "STANDARD": the first box's two integers joined by "," (empty text when there is no box).
    // "CUSTOM": the count, "|", then each box as "%.1f,%.1f,%.1f,%.1f,%d,%d" followed by "|".
    // Empty text for any other type.
    AnsiString Save() const;
    // Copies *other (nothing for null).
    void Assign(const LDisplayFormats* other);
    void Clear();
    bool IsEmpty() const { return type.empty() && count == 0 && formats.empty(); }

    bool operator==(const LDisplayFormats& f) const {
        return type == f.type && count == f.count && formats == f.formats;
    }
    bool operator!=(const LDisplayFormats& f) const { return !(*this == f); }
};
