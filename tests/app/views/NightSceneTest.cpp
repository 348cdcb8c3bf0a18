/*
 * Checks the night scene first as numbers and then as a picture. Stars, ridges and arms are
 * computed from the canvas size, and progress decides how many arms are lit, so the expected
 * positions can be written down exactly. The drawing is then rendered into an image, compared with
 * a second rendering and sampled at a few pixels. All of it relies on equal input giving equal
 * output, with nothing random between calls.
 */
#include "app/views/Night.h"
#include "app/views/NightScene.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The star positions and arm tips written out below hold for this canvas size; changing it means
// working them out again.
constexpr double w = 720;
constexpr double h = 200;

// The first stars of a 720 × 200 canvas, worked out by hand from the generator: state 7, times
// 6364136223846793005 plus 1442695040888963407 modulo 2^64, the top 31 bits over 2^31.
TEST(NightScene, StarsComeFromTheFixedSequence) {
    const auto stars = NightScene::stars(w, h);
    ASSERT_EQ(stars.size(), 60u);
    // Each star takes x, y and alpha in turn. The first draw is about 0.4932, and 0.4932 × 720
    // gives the first x of about 355.1.
    const NightScene::Star expected[] = {
        {355.11283211410046, 114.67914456501603, 0.8032879109028727},
        {196.37748811393976, 31.965535786002874, 0.41921058963052926},
        {290.07750660181046, 38.64704243838787, 0.8406607184093445},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(stars[i].x, expected[i].x, 1e-9);
        EXPECT_NEAR(stars[i].y, expected[i].y, 1e-9);
        EXPECT_NEAR(stars[i].alpha, expected[i].alpha, 1e-12);
    }
    // Stars stay in the upper 60 percent of the canvas, so y is below 120 here.
    for (const auto& star : stars) {
        EXPECT_GE(star.x, 0);
        EXPECT_LT(star.x, w);
        EXPECT_LT(star.y, 0.6 * h);
        EXPECT_GE(star.alpha, 0.35);
        EXPECT_LT(star.alpha, 0.85);
    }
}

TEST(NightScene, StarsScaleWithTheCanvasAndNeverJump) {
    const auto base = NightScene::stars(w, h);
    // The sequence starts afresh on each call. State carried over between calls would make the
    // stars move on every repaint.
    EXPECT_EQ(NightScene::stars(w, h), base);
    const auto taller = NightScene::stars(w, 2 * h);
    const auto wider = NightScene::stars(2 * w, h);
    // The drawn fractions do not depend on the canvas: doubling one side doubles that coordinate
    // and leaves the other one and the alpha alone.
    for (size_t i = 0; i < base.size(); ++i) {
        EXPECT_DOUBLE_EQ(taller[i].y, 2 * base[i].y);
        EXPECT_DOUBLE_EQ(taller[i].x, base[i].x);
        EXPECT_DOUBLE_EQ(wider[i].x, 2 * base[i].x);
        EXPECT_DOUBLE_EQ(wider[i].alpha, base[i].alpha);
    }
}

// The points a path passes through: where each line and each curve ends.
std::vector<QPointF> endPoints(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto element = path.elementAt(i);
        // QPainterPath stores a cubic curve as three elements: a CurveTo holding the first control
        // point, then two data elements holding the second control point and the end. Only the
        // last data element of a run is therefore a point on the path.
        const bool curveEnds = element.type == QPainterPath::CurveToDataElement &&
                               (i + 1 == path.elementCount() ||
                                path.elementAt(i + 1).type != QPainterPath::CurveToDataElement);
        if (element.isMoveTo() || element.isLineTo() || curveEnds) {
            points.emplace_back(element.x, element.y);
        }
    }
    return points;
}

TEST(NightScene, RidgesRiseAndFallInSixCurvesFarthestHighest) {
    // On a 600 × 100 canvas a segment is 100 wide; ridge i has its base at 62, 74 and 86, dips
    // 3 × amp below it at odd points and rises 6 × amp above it at even ones.
    struct RidgeCase {
        int index;
        double low;
        double high;
        double base;
    };
    // The amp values are 1, 0.8 and 0.6. For ridge 1 that gives 74 + 3 × 0.8 = 76.4 at the low
    // points and 74 - 6 × 0.8 = 69.2 at the high ones.
    const RidgeCase cases[] = {{0, 65, 56, 62}, {1, 76.4, 69.2, 74}, {2, 87.8, 82.4, 86}};
    for (const RidgeCase& c : cases) {
        SCOPED_TRACE(c.index);
        const QPainterPath path = NightScene::ridge(c.index, 600, 100);
        const auto points = endPoints(path);
        // Points 0 and 1 are the bottom left corner and the base at the left edge, 2 to 7 are the
        // curve ends, and 8 is the bottom right corner. More are allowed, since closing a path can
        // add a line back to its start.
        ASSERT_GE(points.size(), 9u);
        EXPECT_EQ(points[0], QPointF(0, 100));
        EXPECT_EQ(points[1], QPointF(0, c.base));
        for (int k = 1; k <= 6; ++k) {
            EXPECT_NEAR(points[size_t(k + 1)].x(), k * 100.0, 1e-9) << k;
            EXPECT_NEAR(points[size_t(k + 1)].y(), k % 2 == 1 ? c.low : c.high, 1e-9) << k;
        }
        EXPECT_EQ(points[8], QPointF(600, 100));
    }
}

TEST(NightScene, ArmsFanOutFromTheCentreAndLightOneNinthAtATime) {
    EXPECT_EQ(NightScene::creatureCentre(w, h), QPointF(360, 148));
    const auto arms = NightScene::arms(w, h, 0);
    ASSERT_EQ(arms.size(), 9u);
    EXPECT_NEAR(arms[0].tip.x(), 315.4905550373868, 1e-9);
    EXPECT_NEAR(arms[0].tip.y(), 136.87538820250188, 1e-9);
    // Arm 4 is the middle one of nine and points straight up, 56 above the centre: 148 - 56 = 92.
    EXPECT_NEAR(arms[4].tip.x(), 360.0, 1e-9);
    EXPECT_NEAR(arms[4].tip.y(), 92.0, 1e-9);
    EXPECT_NEAR(arms[8].tip.x(), 416.87317967445017, 1e-9);
    EXPECT_NEAR(arms[8].tip.y(), 133.78521825875242, 1e-9);

    struct LitCase {
        double progress;
        int lit;
    };
    // Progress counts whole ninths, rounded down: 0.5 × 9 = 4.5 lights four arms. Values below 0
    // or above 1 are held at none and nine.
    const LitCase cases[] = {{-0.5, 0}, {0, 0}, {1.0 / 9, 1}, {3.0 / 9, 3}, {0.5, 4}, {8.0 / 9, 8}, {1, 9}, {2, 9}};
    for (const LitCase& c : cases) {
        SCOPED_TRACE(c.progress);
        const auto all = NightScene::arms(w, h, c.progress);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(all[size_t(i)].lit, i < c.lit) << "arm " << i;
        }
    }
}

QImage draw(QSize size, double progress) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this fill two drawings could differ wherever
    // the scene does not cover them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    NightScene::draw(painter, QSizeF(size), progress);
    return image;
}

TEST(NightScene, DrawsTheSamePictureEveryTimeWithTheCreatureOverTheRidges) {
    const QImage first = draw(QSize(720, 200), 3.0 / 9);
    EXPECT_EQ(draw(QSize(720, 200), 3.0 / 9), first);
    EXPECT_NE(draw(QSize(720, 200), 4.0 / 9), first);

    // The glow's heart sits at (360, 148), inside the middle ridge, in the lit colour.
    const QColor heart = first.pixelColor(360, 148);
    const QColor lit = Night::lit.in(Night::Look::light);
    EXPECT_NEAR(heart.red(), lit.red(), 3);
    EXPECT_NEAR(heart.green(), lit.green(), 3);
    EXPECT_NEAR(heart.blue(), lit.blue(), 3);
    // The top left is the sky's top colour; the bottom corners are the nearest ridge.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    EXPECT_TRUE(near(first.pixelColor(0, 0), Night::skyTop.in(Night::Look::light)));
    EXPECT_TRUE(near(first.pixelColor(5, 199), Night::ridges[2].in(Night::Look::light)));
}

} // namespace
} // namespace vesk
