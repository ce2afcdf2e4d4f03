// Display state arithmetic and the coordinate mappings between a stored image and its display.
#include <gtest/gtest.h>

#include <vector>

#include "lfc/imaging/LImageStatus.h"

namespace {

std::vector<LImageStatus> AllStates() {
    std::vector<LImageStatus> states;
    for (LFlipType f : {kFlipNone, kFlipHorizontal, kFlipVertical}) {
        for (int r : {0, 90, 180, 270}) {
            states.emplace_back(f, r);
        }
    }
    return states;
}

// Where a state shows a point of a W x H stored image: flipped in the stored image's axes, then
// turned clockwise a quarter at a time. The reference for the state arithmetic, independent of the
// mapping formulas.
LPoint Shown(const LImageStatus& s, LSize image, LPoint p) {
    if (s.flip == kFlipHorizontal) {
        p.x = image.cx - p.x;
    } else if (s.flip == kFlipVertical) {
        p.y = image.cy - p.y;
    }
    for (int turned = 0; turned < s.rotation; turned += 90) {
        p = LPoint(image.cy - p.y, p.x);
        image = LSize(image.cy, image.cx);
    }
    return p;
}

LSize ShownSize(const LImageStatus& s, const LSize& image) {
    return s.rotation == 90 || s.rotation == 270 ? LSize(image.cy, image.cx) : image;
}

// Where a state puts the four corners of a non-square image: two states show the image the same way
// exactly when these agree.
std::vector<LPoint> View(const LImageStatus& s) {
    const LSize image(40, 20);
    std::vector<LPoint> corners = {LPoint(0, 0), LPoint(40, 0), LPoint(40, 20), LPoint(0, 20), LPoint(7, 3)};
    for (LPoint& p : corners) {
        p = Shown(s, image, p);
    }
    return corners;
}

TEST(ImageStatusTest, FlipAndRotationCombine) {
    LImageStatus s;
    s.SetFlip(kFlipHorizontal);
    s.SetFlip(kFlipHorizontal);
    EXPECT_EQ(s, LImageStatus(kFlipNone, 0)); // equal flips cancel

    s.SetFlip(kFlipHorizontal);
    s.SetFlip(kFlipVertical);
    EXPECT_EQ(s, LImageStatus(kFlipNone, 180)); // different flips make a half turn

    s = LImageStatus(kFlipNone, 90);
    s.SetFlip(kFlipHorizontal);
    EXPECT_EQ(s, LImageStatus(kFlipVertical, 90)); // kept in the stored image's axes

    s.SetFlip(kFlipNone);
    s.SetFlip(static_cast<LFlipType>(7));
    EXPECT_EQ(s, LImageStatus(kFlipVertical, 90));

    s = LImageStatus(kFlipNone, 270);
    s.SetRotation(kRotate180);
    EXPECT_EQ(s.rotation, 90);
    s.SetRotation(kRotate0);
    EXPECT_EQ(s.rotation, 90);
    s.SetRotationStr(RotationTypeToStr(kRotate270));
    EXPECT_EQ(s.rotation, 0);
    s.SetFlipStr("t/b");
    EXPECT_EQ(s.flip, kFlipVertical);
    EXPECT_EQ(s.FlipStr(), "T/B");
    s.SetRotation(kRotate90);
    EXPECT_EQ(s.RotationStr(), RotationTypeToStr(kRotate90));
    EXPECT_FALSE(s.IsEmpty());
    s.Clear();
    EXPECT_TRUE(s.IsEmpty());

    // Every flip and turn applied on the display agrees with mapping the view twice.
    for (const LImageStatus& state : AllStates()) {
        for (LFlipType f : {kFlipHorizontal, kFlipVertical}) {
            SCOPED_TRACE(testing::Message() << state.flip << "/" << state.rotation << " flip " << f);
            LImageStatus flipped = state;
            flipped.SetFlip(f);
            // Flipping the display = showing by the state, then flipping the displayed image.
            const LSize shown = ShownSize(state, LSize(40, 20));
            std::vector<LPoint> expected = View(state);
            for (LPoint& p : expected) {
                p = Shown(LImageStatus(f, 0), shown, p);
            }
            EXPECT_EQ(View(flipped), expected);
        }
    }
}

TEST(ImageStatusTest, SumIsCompositionAndDifferenceLeadsBack) {
    for (const LImageStatus& a : AllStates()) {
        for (const LImageStatus& b : AllStates()) {
            SCOPED_TRACE(testing::Message()
                         << "a " << a.flip << "/" << a.rotation << " b " << b.flip << "/" << b.rotation);
            // a + b shows as a, then b on a's display.
            const LSize shown = ShownSize(a, LSize(40, 20));
            std::vector<LPoint> expected = View(a);
            for (LPoint& p : expected) {
                p = Shown(b, shown, p);
            }
            EXPECT_EQ(View(a + b), expected);
            LImageStatus c = a;
            c += b;
            EXPECT_EQ(c, a + b);

            // b - a leads from a to b.
            EXPECT_EQ(View(a + (b - a)), View(b));
        }
    }
    // Where the usual arithmetic already holds, its form is kept.
    EXPECT_EQ(LImageStatus(kFlipHorizontal, 90) - LImageStatus(), LImageStatus(kFlipHorizontal, 90));
    EXPECT_EQ(LImageStatus(kFlipNone, 270) - LImageStatus(kFlipNone, 90), LImageStatus(kFlipNone, 180));
    EXPECT_EQ(LImageStatus() - LImageStatus(kFlipHorizontal, 0), LImageStatus(kFlipHorizontal, 0));
    // A horizontal flip is a vertical one turned by 180 degrees.
    EXPECT_EQ(LImageStatus(kFlipHorizontal, 0) - LImageStatus(kFlipVertical, 0),
              LImageStatus(kFlipNone, 180));
}

// Computed by hand from the mapping formulas: point (10, 20), image 100 x 50 (the stored image for
// Updating, the displayed one for Undo), d = (w - h) / 2 in whole numbers.
TEST(ImageStatusTest, MappingsFollowTheirFormulas) {
    const LSize image(100, 50);
    const LImageStatus none0(kFlipNone, 0), none90(kFlipNone, 90), none180(kFlipNone, 180),
        none270(kFlipNone, 270), h0(kFlipHorizontal, 0), v0(kFlipVertical, 0), h90(kFlipHorizontal, 90),
        v90(kFlipVertical, 90), h180(kFlipHorizontal, 180), v180(kFlipVertical, 180),
        h270(kFlipHorizontal, 270), v270(kFlipVertical, 270), h45(kFlipHorizontal, 45);
    struct Case {
        const char* name;
        LImageStatus state;
        LSize box;
        LPoint expected;
    };
    const Case updating[] = {
        {"nothing", none0, LSize(), LPoint(10, 20)},
        {"90: (H - y, x)", none90, LSize(), LPoint(30, 10)},
        {"180: (W - x, H - y)", none180, LSize(), LPoint(90, 30)},
        {"270: (y, W - x)", none270, LSize(), LPoint(20, 90)},
        {"horizontal flip", h0, LSize(), LPoint(90, 20)},
        {"vertical flip", v0, LSize(), LPoint(10, 30)},
        {"horizontal flip, then 90", h90, LSize(), LPoint(30, 90)},
        {"vertical flip, then 90", v90, LSize(), LPoint(20, 10)},
        {"horizontal flip with 180: the point as given", h180, LSize(), LPoint(90, 30)},
        {"vertical flip, then 270", v270, LSize(), LPoint(30, 90)},
        {"box 30 x 10, 90: (H - y - h - d, x + d)", none90, LSize(30, 10), LPoint(10, 20)},
        {"box 30 x 10, horizontal flip, then 270", h270, LSize(30, 10), LPoint(10, 20)},
        {"box 30 x 10, vertical flip with 180", v180, LSize(30, 10), LPoint(60, 20)},
        {"box 2 x 5, 90: d = -1", none90, LSize(2, 5), LPoint(26, 9)},
        {"45 degrees do not turn", h45, LSize(), LPoint(90, 20)},
    };
    const Case undo[] = {
        {"90: (y, W - x)", none90, LSize(), LPoint(20, 90)},
        {"180", none180, LSize(), LPoint(90, 30)},
        {"270: (H - y, x)", none270, LSize(), LPoint(30, 10)},
        {"horizontal flip", h0, LSize(), LPoint(90, 20)},
        {"horizontal flip, then back from 90", h90, LSize(), LPoint(20, 10)},
        {"vertical flip, then back from 90", v90, LSize(), LPoint(30, 90)},
        {"horizontal flip with 180: the point as given", h180, LSize(), LPoint(90, 30)},
        {"horizontal flip, then back from 270", h270, LSize(), LPoint(30, 90)},
        {"vertical flip, then back from 270", v270, LSize(), LPoint(20, 10)},
        {"box 30 x 10, 90: (y - d, W - w - x + d)", none90, LSize(30, 10), LPoint(10, 70)},
        {"box 30 x 10, 270", none270, LSize(30, 10), LPoint(10, 20)},
        {"box 30 x 10, horizontal flip, then back from 90", h90, LSize(30, 10), LPoint(10, 20)},
        {"box 30 x 10, vertical flip with 180", v180, LSize(30, 10), LPoint(60, 20)},
        {"box 2 x 5, 90: d = -1", none90, LSize(2, 5), LPoint(21, 87)},
    };
    for (const Case& c : updating) {
        SCOPED_TRACE(std::string("Updating ") + c.name);
        LPoint p(10, 20);
        c.state.Updating(image, c.box, p);
        EXPECT_EQ(p, c.expected);
        LPoint q(10, 20);
        c.state.Updated(image, c.box, q);
        EXPECT_EQ(q, c.expected);
        LFloatPoint f(10, 20);
        c.state.Updating(image, c.box, f);
        EXPECT_EQ(f, LFloatPoint(c.expected.x, c.expected.y));
    }
    for (const Case& c : undo) {
        SCOPED_TRACE(std::string("Undo ") + c.name);
        LPoint p(10, 20);
        c.state.Undo(image, c.box, p);
        EXPECT_EQ(p, c.expected);
        float x = 10, y = 20;
        c.state.Undo(image, c.box, x, y);
        EXPECT_EQ(LFloatPoint(x, y), LFloatPoint(c.expected.x, c.expected.y));
    }

    // Float points keep their fractions; d stays a whole number (box 5 x 2: d = 1).
    LFloatPoint f(10.5f, 20.25f);
    none90.Undo(image, LSize(5, 2), f);
    EXPECT_EQ(f, LFloatPoint(19.25f, 85.5f));
    f = LFloatPoint(10.5f, 20.25f);
    none90.Updated(image, LSize(5, 2), f);
    EXPECT_EQ(f, LFloatPoint(26.75f, 11.5f));

    // The point overloads are the box overloads with an empty box.
    for (const Case& c : updating) {
        SCOPED_TRACE(c.name);
        LPoint a(10, 20), b(10, 20);
        c.state.Undo(image, a);
        c.state.Undo(image, LSize(), b);
        EXPECT_EQ(a, b);
        LFloatPoint fa(10.5f, 20.25f), fb(10.5f, 20.25f);
        c.state.Updating(image, fa);
        c.state.Updating(image, LSize(), fb);
        EXPECT_EQ(fa, fb);
        float x = 10.5f, y = 20.25f;
        c.state.Updated(image, x, y);
        EXPECT_EQ(LFloatPoint(x, y), fb);
    }
}

// The formulas show the image as its state does (a flip in the stored image's axes, then a clockwise
// turn), except that a flip does not reach a half turn; and without a flip Undo, given the displayed
// size, takes a point or a box whose sides differ by an even number back where it was.
TEST(ImageStatusTest, MappingsAgainstTheView) {
    const LSize image(40, 20);
    const LPoint points[] = {LPoint(0, 0), LPoint(10, 5), LPoint(39, 19), LPoint(-3, 25)};
    for (const LImageStatus& s : AllStates()) {
        const LSize shown = ShownSize(s, image);
        for (const LPoint& start : points) {
            SCOPED_TRACE(testing::Message()
                         << s.flip << "/" << s.rotation << " at " << start.x << "," << start.y);
            LPoint p = start;
            s.Updating(image, p);
            const LImageStatus seen = s.rotation == 180 ? LImageStatus(kFlipNone, 180) : s;
            EXPECT_EQ(p, Shown(seen, image, start));
            if (s.flip != kFlipNone) {
                continue;
            }
            for (const LSize& box : {LSize(), LSize(6, 2), LSize(2, 8)}) {
                LPoint q = start;
                s.Updating(image, box, q);
                s.Undo(shown, box, q);
                EXPECT_EQ(q, start);
                float x = start.x + 0.25f, y = start.y + 0.5f;
                s.Updating(image, box, x, y);
                s.Undo(shown, box, x, y);
                EXPECT_FLOAT_EQ(x, start.x + 0.25f);
                EXPECT_FLOAT_EQ(y, start.y + 0.5f);
            }
        }
    }
}

// A position code goes where its corner goes: Updating with the corners of the stored image, Undo
// with those of the displayed one.
TEST(ImageStatusTest, PositionsFollowTheCorners) {
    const LSize image(40, 20);
    const auto corners = [](const LSize& size) {
        return std::vector<LPoint>{LPoint(0, 0), LPoint(size.cx, 0), LPoint(size.cx, size.cy),
                                   LPoint(0, size.cy)};
    };
    for (const LImageStatus& s : AllStates()) {
        const LSize shown = ShownSize(s, image);
        for (int code = 1; code <= 4; ++code) {
            SCOPED_TRACE(testing::Message() << s.flip << "/" << s.rotation << " corner " << code);
            LPositionType forward = static_cast<LPositionType>(code);
            s.Updating(forward);
            LPoint p = corners(image)[code - 1];
            s.Updating(image, p);
            EXPECT_EQ(p, corners(shown)[forward - 1]);
            LPositionType other = static_cast<LPositionType>(code);
            s.Updated(other);
            EXPECT_EQ(other, forward);

            LPositionType back = static_cast<LPositionType>(code);
            s.Undo(back);
            LPoint q = corners(shown)[code - 1];
            s.Undo(shown, q);
            EXPECT_EQ(q, corners(image)[back - 1]);
        }
        LPositionType none = kPositionNone;
        s.Updating(none);
        EXPECT_EQ(none, kPositionNone);
        LPositionType odd = static_cast<LPositionType>(9);
        s.Undo(odd);
        EXPECT_EQ(odd, 9);
    }
    const struct {
        LImageStatus state;
        LPositionType from, updating, undo;
    } cases[] = {
        {LImageStatus(kFlipNone, 90), kPositionTopLeft, kPositionTopRight, kPositionBottomLeft},
        {LImageStatus(kFlipHorizontal, 90), kPositionTopLeft, kPositionBottomRight, kPositionTopLeft},
        {LImageStatus(kFlipVertical, 0), kPositionTopLeft, kPositionBottomLeft, kPositionBottomLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state.flip << "/" << c.state.rotation);
        LPositionType p = c.from;
        c.state.Updating(p);
        EXPECT_EQ(p, c.updating);
        p = c.from;
        c.state.Undo(p);
        EXPECT_EQ(p, c.undo);
    }
}

TEST(OrientationStrTest, LabelsMoveWithTheImage) {
    const LOrientationStr start("H", "L", "F", "R"); // top, right, bottom, left
    LOrientationStr o = start;
    o.SetFlip(kFlipHorizontal);
    EXPECT_EQ(o, LOrientationStr("H", "R", "F", "L"));
    o.SetFlip(kFlipVertical);
    EXPECT_EQ(o, LOrientationStr("F", "R", "H", "L"));
    o = start;
    o.SetRotation(kRotate90);
    EXPECT_EQ(o, LOrientationStr("R", "H", "L", "F"));
    o = start;
    o.SetRotation(kRotate180);
    EXPECT_EQ(o, LOrientationStr("F", "R", "H", "L"));
    o = start;
    o.SetRotation(kRotate270);
    EXPECT_EQ(o, LOrientationStr("L", "F", "R", "H"));
    o.SetRotation(static_cast<LRotationType>(45));
    o.SetFlip(kFlipNone);
    EXPECT_EQ(o, LOrientationStr("L", "F", "R", "H"));
    o.SetRotation(kRotate90);
    EXPECT_EQ(o, start);
    EXPECT_FALSE(o.IsEmpty());
    o.Clear();
    EXPECT_TRUE(o.IsEmpty());
    EXPECT_EQ(o, LOrientationStr());
}

} // namespace
