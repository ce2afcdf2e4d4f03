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

// The mappings of a w x h box whose corner is at (x, y) in a W x H image (the image whose
// coordinates the point holds), with d = (w - h) / 2 in whole numbers. The flip comes first:
// horizontal x := W - w - x, vertical y := H - h - y. Then the turn: 90 gives (H - y - h - d, x + d)
// and 270 gives (y - d, W - w - x + d), both from the flipped point; 180 gives (W - w - x, H - h - y)
// from the point as given, so a flip does not reach it. Stored -> displayed turns by the rotation,
// displayed -> stored by the rest of a full turn.
template <typename T>
void Map(LFlipType flip, int turn, std::int64_t W, std::int64_t H, std::int64_t w, std::int64_t h, T& x,
         T& y) {
    const T givenX = x, givenY = y;
    if (flip == kFlipHorizontal) {
        x = static_cast<T>(W - w) - x;
    } else if (flip == kFlipVertical) {
        y = static_cast<T>(H - h) - y;
    }
    const std::int64_t d = (w - h) / 2;
    const T fx = x, fy = y;
    switch (turn) {
    case 90:
        x = static_cast<T>(H - h - d) - fy;
        y = fx + static_cast<T>(d);
        break;
    case 180:
        x = static_cast<T>(W - w) - givenX;
        y = static_cast<T>(H - h) - givenY;
        break;
    case 270:
        x = fy - static_cast<T>(d);
        y = static_cast<T>(W - w + d) - fx;
        break;
    default:
        break;
    }
}

// The turn of each direction; rotations other than 90, 180 and 270 do not turn.
int ForwardTurn(const LImageStatus& s) {
    return s.rotation == 90 || s.rotation == 180 || s.rotation == 270 ? s.rotation : 0;
}
int BackwardTurn(const LImageStatus& s) {
    return (360 - ForwardTurn(s)) % 360;
}

void MapInt(const LImageStatus& s, int turn, const LSize& image, const LSize& box, LPoint& p) {
    std::int64_t x = p.x, y = p.y;
    Map<std::int64_t>(s.flip, turn, image.cx, image.cy, box.cx, box.cy, x, y);
    p = LPoint(Wrap32(x), Wrap32(y));
}

void MapFloat(const LImageStatus& s, int turn, const LSize& image, const LSize& box, float& fx, float& fy) {
    double x = fx, y = fy;
    Map<double>(s.flip, turn, image.cx, image.cy, box.cx, box.cy, x, y);
    fx = static_cast<float>(x);
    fy = static_cast<float>(y);
}

// A position code goes where its corner goes: the corners of a 1 x 1 image, numbered 1..4 clockwise
// from the top left.
LPositionType MapPosition(const LImageStatus& s, int turn, LPositionType position) {
    static const LPoint kCorner[] = {LPoint(0, 0), LPoint(1, 0), LPoint(1, 1), LPoint(0, 1)};
    if (position < kPositionTopLeft || position > kPositionBottomLeft) {
        return position;
    }
    LPoint p = kCorner[position - kPositionTopLeft];
    MapInt(s, turn, LSize(1, 1), LSize(), p);
    for (int i = 0; i < 4; ++i) {
        if (kCorner[i] == p) {
            return static_cast<LPositionType>(kPositionTopLeft + i);
        }
    }
    return position; // not reached: a corner goes to a corner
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
    MapInt(*this, ForwardTurn(*this), image, box, p);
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
    MapFloat(*this, ForwardTurn(*this), image, box, x, y);
}

void LImageStatus::Updating(LPositionType& position) const {
    position = MapPosition(*this, ForwardTurn(*this), position);
}

void LImageStatus::Updated(const LSize& image, LPoint& p) const {
    Updating(image, p);
}

void LImageStatus::Updated(const LSize& image, const LSize& box, LPoint& p) const {
    Updating(image, box, p);
}

void LImageStatus::Updated(const LSize& image, LFloatPoint& p) const {
    Updating(image, p);
}

void LImageStatus::Updated(const LSize& image, const LSize& box, LFloatPoint& p) const {
    Updating(image, box, p);
}

void LImageStatus::Updated(const LSize& image, float& x, float& y) const {
    Updating(image, x, y);
}

void LImageStatus::Updated(const LSize& image, const LSize& box, float& x, float& y) const {
    Updating(image, box, x, y);
}

void LImageStatus::Updated(LPositionType& position) const {
    Updating(position);
}

void LImageStatus::Undo(const LSize& image, LPoint& p) const {
    Undo(image, LSize(), p);
}

void LImageStatus::Undo(const LSize& image, const LSize& box, LPoint& p) const {
    MapInt(*this, BackwardTurn(*this), image, box, p);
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
    MapFloat(*this, BackwardTurn(*this), image, box, x, y);
}

void LImageStatus::Undo(LPositionType& position) const {
    position = MapPosition(*this, BackwardTurn(*this), position);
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
