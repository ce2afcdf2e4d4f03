// The display state of an image (a flip followed by a clockwise rotation) with the coordinate mappings
// between the stored image and its display, and the four orientation labels shown around a displayed
// image. Plain values without locks; nothing here throws except std::bad_alloc from the texts.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/imaging/LGeometry2D.h"
#include "lfc/imaging/LImageTypes.h"

// The display shows the stored image flipped by `flip` (in the stored image's axes) and then turned
// clockwise by `rotation` degrees (0, 90, 180 or 270). Empty when both are 0.
//
// Coordinate mappings, in the fixed form that stored annotations were placed with. `image` (W x H)
// is the size of the image whose coordinates the point holds: the stored image for Updating and
// Updated (stored -> displayed), the displayed image for Undo (displayed -> stored). A box overload
// maps a w x h box whose corner is the point; the point overloads are the box overloads with an
// empty box. With d = (w - h) / 2 in whole numbers (also for float points), each mapping first flips
// (horizontal: x := W - w - x, vertical: y := H - h - y) and then turns, Updating by the rotation
// and Undo back by it:
//   a turn by 90:  (x, y) := (H - y - h - d, x + d)
//   a turn by 180: (x, y) := (W - w - x, H - h - y), from the point as given (the flip does not
//                  reach it)
//   a turn by 270: (x, y) := (y - d, W - w - x + d)
// where Updating turns by the rotation and Undo by 360 minus it. Without a flip, and for a box whose
// sides differ by an even number, Undo reverses Updating; with a flip, Undo flips in the displayed
// image's axes before it turns back. Rotation values other than 90, 180 and 270 do not turn. Position codes
// go where their corners go under the same mapping; kPositionNone and unknown codes stay.
struct LFC_API LImageStatus {
    LFlipType flip = kFlipNone;
    int rotation = 0;

    LImageStatus() = default;
    LImageStatus(LFlipType f, int r) : flip(f), rotation(r) {}

    bool IsEmpty() const { return flip == kFlipNone && rotation == 0; }
    void Clear() { *this = LImageStatus(); }

    // Flips the displayed image: nothing for kFlipNone (or an unknown value). Under a rotation of 90 or
    // 270 the flip is exchanged (1 <-> 2) so that it is kept in the stored image's axes. No flip yet:
    // flip := f. Otherwise the flips combine: equal flips cancel, different ones become no flip and a
    // further rotation by 180.
    void SetFlip(LFlipType f);
    // Turns the displayed image clockwise: rotation := (rotation + r) mod 360, in [0, 360).
    void SetRotation(LRotationType r);
    void SetFlipStr(const AnsiString& text);     // SetFlip(StrToFlipType(text))
    void SetRotationStr(const AnsiString& text); // SetRotation(StrToRotationType(text))
    AnsiString FlipStr() const;                  // FlipTypeToStr(flip)
    AnsiString RotationStr() const;              // RotationTypeToStr(rotation)

    // Applies s after this: SetFlip(s.flip), then the rotation by s.rotation.
    LImageStatus& operator+=(const LImageStatus& s);
    LImageStatus operator+(const LImageStatus& s) const;
    // The state d that leads from s to this: s + d shows the image as this does. Among the two ways to
    // write a flipped state (flip 1 with rotation r is flip 2 with rotation r + 180), the result is the
    // usual one of the state arithmetic (for example this - empty is this).
    LImageStatus operator-(const LImageStatus& s) const;

    bool operator==(const LImageStatus& s) const { return flip == s.flip && rotation == s.rotation; }
    bool operator!=(const LImageStatus& s) const { return !(*this == s); }

    void Updating(const LSize& image, LPoint& p) const;
    void Updating(const LSize& image, const LSize& box, LPoint& p) const;
    void Updating(const LSize& image, LFloatPoint& p) const;
    void Updating(const LSize& image, const LSize& box, LFloatPoint& p) const;
    void Updating(const LSize& image, float& x, float& y) const;
    void Updating(const LSize& image, const LSize& box, float& x, float& y) const;
    void Updating(LPositionType& position) const;

    // The same mappings as Updating.
    void Updated(const LSize& image, LPoint& p) const;
    void Updated(const LSize& image, const LSize& box, LPoint& p) const;
    void Updated(const LSize& image, LFloatPoint& p) const;
    void Updated(const LSize& image, const LSize& box, LFloatPoint& p) const;
    void Updated(const LSize& image, float& x, float& y) const;
    void Updated(const LSize& image, const LSize& box, float& x, float& y) const;
    void Updated(LPositionType& position) const;

    void Undo(const LSize& image, LPoint& p) const;
    void Undo(const LSize& image, const LSize& box, LPoint& p) const;
    void Undo(const LSize& image, LFloatPoint& p) const;
    void Undo(const LSize& image, const LSize& box, LFloatPoint& p) const;
    void Undo(const LSize& image, float& x, float& y) const;
    void Undo(const LSize& image, const LSize& box, float& x, float& y) const;
    void Undo(LPositionType& position) const;
};

// The orientation labels shown at the four sides of a displayed image (for example the patient
// direction letters of LOrientationType). Flips and rotations move the labels with the image.
struct LFC_API LOrientationStr {
    AnsiString top;
    AnsiString right;
    AnsiString bottom;
    AnsiString left;

    LOrientationStr() = default;
    LOrientationStr(const AnsiString& t, const AnsiString& r, const AnsiString& b, const AnsiString& l)
        : top(t), right(r), bottom(b), left(l) {}

    // kFlipHorizontal exchanges left and right, kFlipVertical top and bottom; other values do nothing.
    void SetFlip(LFlipType flip);
    // 90, 180 and 270 move every label to the side it reaches by that clockwise turn (90: top to right,
    // right to bottom, bottom to left, left to top); other values do nothing.
    void SetRotation(LRotationType rotation);
    void Clear();
    bool IsEmpty() const; // all four labels empty

    bool operator==(const LOrientationStr& o) const {
        return top == o.top && right == o.right && bottom == o.bottom && left == o.left;
    }
    bool operator!=(const LOrientationStr& o) const { return !(*this == o); }
};
