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

// Where a state puts the four corners of a non-square image: two states show the image the same way
// exactly when these agree.
std::vector<LPoint> View(const LImageStatus& s) {
    const LSize image(40, 20);
    std::vector<LPoint> corners = {LPoint(0, 0), LPoint(40, 0), LPoint(40, 20), LPoint(0, 20), LPoint(7, 3)};
    for (LPoint& p : corners) {
        s.Updating(image, p);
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
            // Flipping the display = mapping by the state, then flipping the displayed image.
            const bool quarter = state.rotation == 90 || state.rotation == 270;
            const LSize shown = quarter ? LSize(20, 40) : LSize(40, 20);
            std::vector<LPoint> expected = View(state);
            for (LPoint& p : expected) {
                LImageStatus(f, 0).Updating(shown, p);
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
            // a + b maps as a, then b on a's display.
            const bool quarter = a.rotation == 90 || a.rotation == 270;
            const LSize shown = quarter ? LSize(20, 40) : LSize(40, 20);
            std::vector<LPoint> expected = View(a);
            for (LPoint& p : expected) {
                b.Updating(shown, p);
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

TEST(ImageStatusTest, MappingsOfHandCheckedPoints) {
    const LSize image(40, 20); // stored W x H
    struct Case {
        LImageStatus state;
        LSize box;
        LPoint displayed;
    };
    const Case cases[] = {
        {LImageStatus(kFlipNone, 0), LSize(), LPoint(10, 5)},
        {LImageStatus(kFlipNone, 90), LSize(), LPoint(15, 10)},  // (H - y, x), clockwise
        {LImageStatus(kFlipNone, 180), LSize(), LPoint(30, 15)}, // (W - x, H - y)
        {LImageStatus(kFlipNone, 270), LSize(), LPoint(5, 30)},  // (y, W - x)
        {LImageStatus(kFlipHorizontal, 0), LSize(), LPoint(30, 5)},
        {LImageStatus(kFlipVertical, 0), LSize(), LPoint(10, 15)},
        {LImageStatus(kFlipHorizontal, 90), LSize(), LPoint(15, 30)},
        {LImageStatus(kFlipHorizontal, 180), LSize(), LPoint(10, 15)}, // = a vertical flip
        // A 6 x 2 box keeps its shape; its centre (13, 6) goes to (14, 13).
        {LImageStatus(kFlipNone, 90), LSize(6, 2), LPoint(11, 12)},
        {LImageStatus(kFlipNone, 180), LSize(6, 2), LPoint(24, 13)},
        {LImageStatus(kFlipHorizontal, 0), LSize(6, 2), LPoint(24, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state.flip << "/" << c.state.rotation << " box " << c.box.cx);
        LPoint p(10, 5);
        c.state.Updating(image, c.box, p);
        EXPECT_EQ(p, c.displayed);
        c.state.Undo(image, c.box, p);
        EXPECT_EQ(p, LPoint(10, 5));
        LFloatPoint f(10, 5);
        c.state.Updating(image, c.box, f);
        EXPECT_EQ(f, LFloatPoint(c.displayed.x, c.displayed.y));
    }
}

TEST(ImageStatusTest, UndoReversesEveryMapping) {
    const LSize image(40, 20);
    const LSize boxes[] = {LSize(), LSize(6, 2), LSize(5, 2), LSize(2, 7)};
    const LPoint points[] = {LPoint(0, 0), LPoint(10, 5), LPoint(39, 19), LPoint(-3, 25)};
    for (const LImageStatus& s : AllStates()) {
        const bool quarter = s.rotation == 90 || s.rotation == 270;
        const LSize shown = quarter ? LSize(image.cy, image.cx) : image;
        for (const LSize& box : boxes) {
            for (const LPoint& start : points) {
                SCOPED_TRACE(testing::Message() << s.flip << "/" << s.rotation << " box " << box.cx << "x"
                                                << box.cy << " at " << start.x << "," << start.y);
                LPoint p = start;
                s.Updating(image, box, p);
                LPoint q = start;
                s.Updated(shown, box, q); // the same mapping given the displayed size
                EXPECT_EQ(q, p);
                s.Undo(image, box, p);
                EXPECT_EQ(p, start);

                float x = start.x + 0.25f, y = start.y + 0.5f;
                s.Updating(image, box, x, y);
                s.Undo(image, box, x, y);
                EXPECT_FLOAT_EQ(x, start.x + 0.25f);
                EXPECT_FLOAT_EQ(y, start.y + 0.5f);
            }
        }
        // The point overloads are the box overloads with an empty box.
        LPoint a(7, 3), b(7, 3);
        s.Updating(image, a);
        s.Updating(image, LSize(), b);
        EXPECT_EQ(a, b);
        LFloatPoint fa(7.5f, 3.0f);
        s.Updated(shown, fa);
        s.Undo(image, fa);
        EXPECT_EQ(fa, LFloatPoint(7.5f, 3.0f));
    }
}

TEST(ImageStatusTest, PositionsFollowTheCorners) {
    const LSize image(40, 20);
    const LPoint cornerOf[] = {LPoint(), LPoint(0, 0), LPoint(40, 0), LPoint(40, 20), LPoint(0, 20)};
    for (const LImageStatus& s : AllStates()) {
        const bool quarter = s.rotation == 90 || s.rotation == 270;
        const LSize shown = quarter ? LSize(20, 40) : LSize(40, 20);
        const LPoint shownCorner[] = {LPoint(), LPoint(0, 0), LPoint(shown.cx, 0), LPoint(shown.cx, shown.cy),
                                      LPoint(0, shown.cy)};
        for (int code = 1; code <= 4; ++code) {
            SCOPED_TRACE(testing::Message() << s.flip << "/" << s.rotation << " corner " << code);
            LPositionType pos = static_cast<LPositionType>(code);
            s.Updating(pos);
            LPoint p = cornerOf[code];
            s.Updating(image, p);
            EXPECT_EQ(p, shownCorner[pos]);
            LPositionType other = static_cast<LPositionType>(code);
            s.Updated(other);
            EXPECT_EQ(other, pos);
            s.Undo(pos);
            EXPECT_EQ(pos, code);
        }
        LPositionType none = kPositionNone;
        s.Updating(none);
        EXPECT_EQ(none, kPositionNone);
        LPositionType odd = static_cast<LPositionType>(9);
        s.Undo(odd);
        EXPECT_EQ(odd, 9);
    }
    LPositionType p = kPositionTopLeft;
    LImageStatus(kFlipNone, 90).Updating(p);
    EXPECT_EQ(p, kPositionTopRight);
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
