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
// Coordinate mappings. Coordinates are continuous (pixel corners): a W x H image covers [0, W] x [0, H]
// and its flip maps x to W - x. A box overload maps a w x h box whose top-left corner is the point; the
// box keeps its size and orientation (a label, not an image), its centre follows the mapping.
//   Updating: stored -> displayed; `image` is the stored image's size.
//   Updated:  stored -> displayed; `image` is the displayed image's size (W and H exchanged by 90 and
//             270 degrees).
//   Undo:     displayed -> stored; `image` is the stored image's size. Undo exactly reverses Updating
//             for every state, box and point.
// Rotation values other than 0, 90, 180 and 270 map as 0. Position codes map as the corners they
// name; kPositionNone and unknown codes stay.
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

    void Updated(const LSize& image, LPoint& p) const;
    void Updated(const LSize& image, const LSize& box, LPoint& p) const;
    void Updated(const LSize& image, LFloatPoint& p) const;
    void Updated(const LSize& image, const LSize& box, LFloatPoint& p) const;
    void Updated(const LSize& image, float& x, float& y) const;
    void Updated(const LSize& image, const LSize& box, float& x, float& y) const;
    void Updated(LPositionType& position) const; // as Updating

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
