#include "lfc/imaging/LImageStatus.h"

#include <cstdint>
#include <utility>

#include "imaging/GeometryMath.h"

using lfc::detail::Wrap32;

namespace {

// The rotation as one of 0, 90, 180, 270; other values map as 0.
int QuarterTurn(int rotation) {
    int r = rotation % 360;
    if (r < 0) {
        r += 360;
    }
    return r == 90 || r == 180 || r == 270 ? r : 0;
}

int AddDegrees(int a, long long b) {
    long long r = (static_cast<long long>(a) + b) % 360;
    if (r < 0) {
        r += 360;
    }
    return static_cast<int>(r);
}

LFlipType Exchanged(LFlipType f) {
    return f == kFlipHorizontal ? kFlipVertical : f == kFlipVertical ? kFlipHorizontal : f;
}

bool IsFlip(LFlipType f) {
    return f == kFlipHorizontal || f == kFlipVertical;
}

// Half the difference of the box's sides: integer division for pixel boxes, exact for float ones.
inline std::int64_t HalfDiff(std::int64_t w, std::int64_t h) {
    return (w - h) / 2;
}
inline double HalfDiff(double w, double h) {
    return (w - h) / 2.0;
}

// Stored -> displayed for a box of w x h at (x, y) in a W x H stored image.
template <typename T>
void Forward(const LImageStatus& s, T W, T H, T w, T h, T& x, T& y) {
    if (s.flip == kFlipHorizontal) {
        x = W - w - x;
    } else if (s.flip == kFlipVertical) {
        y = H - h - y;
    }
    const T d = HalfDiff(w, h);
    const T px = x, py = y;
    switch (QuarterTurn(s.rotation)) {
    case 90:
        x = H - py - h - d;
        y = px + d;
        break;
    case 180:
        x = W - px - w;
        y = H - py - h;
        break;
    case 270:
        x = py - d;
        y = W - px - w + d;
        break;
    default:
        break;
    }
}

// Displayed -> stored: the algebraic inverse of Forward.
template <typename T>
void Backward(const LImageStatus& s, T W, T H, T w, T h, T& x, T& y) {
    const T d = HalfDiff(w, h);
    const T px = x, py = y;
    switch (QuarterTurn(s.rotation)) {
    case 90:
        x = py - d;
        y = H - px - h - d;
        break;
    case 180:
        x = W - px - w;
        y = H - py - h;
        break;
    case 270:
        x = W - py - w + d;
        y = px + d;
        break;
    default:
        break;
    }
    if (s.flip == kFlipHorizontal) {
        x = W - w - x;
    } else if (s.flip == kFlipVertical) {
        y = H - h - y;
    }
}

// The stored image's size from the displayed one.
LSize StoredSize(const LImageStatus& s, const LSize& displayed) {
    const int r = QuarterTurn(s.rotation);
    return r == 90 || r == 270 ? LSize(displayed.cy, displayed.cx) : displayed;
}

enum Direction { kForward, kBackward };

void MapInt(const LImageStatus& s, Direction dir, const LSize& image, const LSize& box, LPoint& p) {
    std::int64_t x = p.x, y = p.y;
    const std::int64_t W = image.cx, H = image.cy, w = box.cx, h = box.cy;
    if (dir == kForward) {
        Forward<std::int64_t>(s, W, H, w, h, x, y);
    } else {
        Backward<std::int64_t>(s, W, H, w, h, x, y);
    }
    p = LPoint(Wrap32(x), Wrap32(y));
}

void MapFloat(const LImageStatus& s, Direction dir, const LSize& image, const LSize& box, float& fx,
              float& fy) {
    double x = fx, y = fy;
    const double W = image.cx, H = image.cy, w = box.cx, h = box.cy;
    if (dir == kForward) {
        Forward<double>(s, W, H, w, h, x, y);
    } else {
        Backward<double>(s, W, H, w, h, x, y);
    }
    fx = static_cast<float>(x);
    fy = static_cast<float>(y);
}

// Corners 1..4 clockwise from the top left.
LPositionType FlipPosition(LFlipType flip, LPositionType p) {
    static const LPositionType kHorizontal[] = {kPositionNone, kPositionTopRight, kPositionTopLeft,
                                                kPositionBottomLeft, kPositionBottomRight};
    static const LPositionType kVertical[] = {kPositionNone, kPositionBottomLeft, kPositionBottomRight,
                                              kPositionTopRight, kPositionTopLeft};
    if (flip == kFlipHorizontal) {
        return kHorizontal[p];
    }
    if (flip == kFlipVertical) {
        return kVertical[p];
    }
    return p;
}

LPositionType TurnPosition(LPositionType p, int quarters) {
    return static_cast<LPositionType>((static_cast<int>(p) - 1 + quarters) % 4 + 1);
}

bool IsCorner(LPositionType p) {
    return p >= kPositionTopLeft && p <= kPositionBottomLeft;
}

// Whether two states show the image the same way (flip 2 at r is flip 1 at r + 180).
bool SameView(const LImageStatus& a, const LImageStatus& b) {
    auto key = [](const LImageStatus& s) {
        LFlipType f = IsFlip(s.flip) ? s.flip : kFlipNone;
        int r = QuarterTurn(s.rotation);
        if (f == kFlipVertical) {
            f = kFlipHorizontal;
            r = (r + 180) % 360;
        }
        return std::make_pair(static_cast<int>(f), r);
    };
    return key(a) == key(b);
}

} // namespace

void LImageStatus::SetFlip(LFlipType f) {
    if (!IsFlip(f)) {
        return;
    }
    const int r = QuarterTurn(rotation);
    if (r == 90 || r == 270) {
        f = Exchanged(f);
    }
    if (!IsFlip(flip)) {
        flip = f;
        return;
    }
    if (flip != f) {
        rotation = AddDegrees(rotation, 180);
    }
    flip = kFlipNone;
}

void LImageStatus::SetRotation(LRotationType r) {
    if (r != 0) {
        rotation = AddDegrees(rotation, static_cast<long long>(r));
    }
}

void LImageStatus::SetFlipStr(const AnsiString& text) {
    SetFlip(StrToFlipType(text));
}

void LImageStatus::SetRotationStr(const AnsiString& text) {
    SetRotation(StrToRotationType(text));
}

AnsiString LImageStatus::FlipStr() const {
    return FlipTypeToStr(flip);
}

AnsiString LImageStatus::RotationStr() const {
    return RotationTypeToStr(static_cast<LRotationType>(rotation));
}

LImageStatus& LImageStatus::operator+=(const LImageStatus& s) {
    SetFlip(s.flip);
    if (s.rotation != 0) {
        rotation = AddDegrees(rotation, s.rotation);
    }
    return *this;
}

LImageStatus LImageStatus::operator+(const LImageStatus& s) const {
    LImageStatus r = *this;
    r += s;
    return r;
}

LImageStatus LImageStatus::operator-(const LImageStatus& s) const {
    // The usual state arithmetic first.
    LImageStatus d;
    d.rotation = rotation - s.rotation;
    if (d.rotation < 0) {
        d.rotation += 360;
    }
    if (flip == s.flip) {
        d.flip = kFlipNone;
    } else if (s.flip == kFlipNone) {
        d.flip = flip;
    } else if (flip != kFlipNone) {
        d.flip = kFlipNone;
    } else {
        d.flip = s.flip;
    }
    if (d.rotation == 0) {
        if (rotation == 90 || rotation == 270) {
            d.flip = Exchanged(d.flip);
        }
    } else if (d.flip != kFlipNone && d.rotation != 90 && d.rotation != 270) {
        if (d.rotation == 180 && (rotation == 0 || rotation == 180)) {
            d.flip = Exchanged(d.flip);
        }
        d.rotation = 0;
    }
    if (SameView(s + d, *this)) {
        return d;
    }
    // Those rules miss when a flip meets a quarter turn or two different flips meet: take the
    // state that does lead there, with the smallest rotation.
    for (int r = 0; r < 360; r += 90) {
        for (LFlipType f : {kFlipNone, kFlipHorizontal, kFlipVertical}) {
            const LImageStatus candidate(f, r);
            if (SameView(s + candidate, *this)) {
                return candidate;
            }
        }
    }
    return d; // not reached: every view is one of the eight states
}

void LImageStatus::Updating(const LSize& image, LPoint& p) const {
    Updating(image, LSize(), p);
}

void LImageStatus::Updating(const LSize& image, const LSize& box, LPoint& p) const {
    MapInt(*this, kForward, image, box, p);
}

void LImageStatus::Updating(const LSize& image, LFloatPoint& p) const {
    Updating(image, LSize(), p.x, p.y);
}

void LImageStatus::Updating(const LSize& image, const LSize& box, LFloatPoint& p) const {
    Updating(image, box, p.x, p.y);
}

void LImageStatus::Updating(const LSize& image, float& x, float& y) const {
    Updating(image, LSize(), x, y);
}

void LImageStatus::Updating(const LSize& image, const LSize& box, float& x, float& y) const {
    MapFloat(*this, kForward, image, box, x, y);
}

void LImageStatus::Updating(LPositionType& position) const {
    if (!IsCorner(position)) {
        return;
    }
    position = TurnPosition(FlipPosition(flip, position), QuarterTurn(rotation) / 90);
}

void LImageStatus::Updated(const LSize& image, LPoint& p) const {
    Updating(StoredSize(*this, image), p);
}

void LImageStatus::Updated(const LSize& image, const LSize& box, LPoint& p) const {
    Updating(StoredSize(*this, image), box, p);
}

void LImageStatus::Updated(const LSize& image, LFloatPoint& p) const {
    Updating(StoredSize(*this, image), p);
}

void LImageStatus::Updated(const LSize& image, const LSize& box, LFloatPoint& p) const {
    Updating(StoredSize(*this, image), box, p);
}

void LImageStatus::Updated(const LSize& image, float& x, float& y) const {
    Updating(StoredSize(*this, image), x, y);
}

void LImageStatus::Updated(const LSize& image, const LSize& box, float& x, float& y) const {
    Updating(StoredSize(*this, image), box, x, y);
}

void LImageStatus::Updated(LPositionType& position) const {
    Updating(position);
}

void LImageStatus::Undo(const LSize& image, LPoint& p) const {
    Undo(image, LSize(), p);
}

void LImageStatus::Undo(const LSize& image, const LSize& box, LPoint& p) const {
    MapInt(*this, kBackward, image, box, p);
}

void LImageStatus::Undo(const LSize& image, LFloatPoint& p) const {
    Undo(image, LSize(), p.x, p.y);
}

void LImageStatus::Undo(const LSize& image, const LSize& box, LFloatPoint& p) const {
    Undo(image, box, p.x, p.y);
}

void LImageStatus::Undo(const LSize& image, float& x, float& y) const {
    Undo(image, LSize(), x, y);
}

void LImageStatus::Undo(const LSize& image, const LSize& box, float& x, float& y) const {
    MapFloat(*this, kBackward, image, box, x, y);
}

void LImageStatus::Undo(LPositionType& position) const {
    if (!IsCorner(position)) {
        return;
    }
    position = FlipPosition(flip, TurnPosition(position, 4 - QuarterTurn(rotation) / 90));
}

void LOrientationStr::SetFlip(LFlipType flip) {
    if (flip == kFlipHorizontal) {
        std::swap(left, right);
    } else if (flip == kFlipVertical) {
        std::swap(top, bottom);
    }
}

void LOrientationStr::SetRotation(LRotationType rotation) {
    int turns = 0;
    if (rotation == kRotate90) {
        turns = 1;
    } else if (rotation == kRotate180) {
        turns = 2;
    } else if (rotation == kRotate270) {
        turns = 3;
    }
    for (int i = 0; i < turns; ++i) {
        // A clockwise quarter turn: each label moves to the next side clockwise.
        AnsiString oldTop = std::move(top);
        top = std::move(left);
        left = std::move(bottom);
        bottom = std::move(right);
        right = std::move(oldTop);
    }
}

void LOrientationStr::Clear() {
    top.clear();
    right.clear();
    bottom.clear();
    left.clear();
}

bool LOrientationStr::IsEmpty() const {
    return top.empty() && right.empty() && bottom.empty() && left.empty();
}
