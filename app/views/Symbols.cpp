/*
 * Turns a symbol name into one filled path. A table maps names to builders, which compose shapes
 * in a 100 × 100 box by uniting, subtracting and stroking; path() picks the builder and gives it
 * the stroke width of the weight, and draw() scales the result into the target rectangle. Lines
 * are converted to areas first, so a single brush fill with no pen paints lines and solids alike.
 * The table is made on first use, while the paths are built anew on each call.
 */
#include "app/views/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>

#include <cmath>
#include <functional>
#include <numbers>

namespace vesk::Symbols {

namespace {

using Builder = std::function<QPainterPath(qreal stroke)>;

// Gives the area a round pen would cover along the line, with overlaps merged so that it can be
// united with or cut from other shapes. Half the width lies on either side and past open ends: a
// width of 7 adds 3.5 beyond an end point.
QPainterPath stroked(const QPainterPath& line, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

QPainterPath disc(QPointF centre, qreal radius) {
    QPainterPath p;
    p.addEllipse(centre, radius, radius);
    return p;
}

// The radius leaves room for the widest stroke in the box: at 7 the band runs from 40.5 to 47.5,
// at 10.5 it ends at 49.25, still under 50.
QPainterPath ring(qreal stroke) {
    QPainterPath outline;
    outline.addEllipse(QPointF(50, 50), 44, 44);
    return stroked(outline, stroke);
}

QPainterPath fullDisc() {
    return disc(QPointF(50, 50), 48);
}

// The first point needs moveTo, since a new path would otherwise draw a line from (0, 0). The path
// stays open; callers that want a closed shape call closeSubpath() themselves.
QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath p;
    bool first = true;
    for (QPointF point : points) {
        if (first) {
            p.moveTo(point);
            first = false;
        } else {
            p.lineTo(point);
        }
    }
    return p;
}

QPainterPath checkMark(qreal stroke, qreal scale = 1.0) {
    QPainterPath line = polyline({{30, 51}, {44, 65}, {70, 36}});
    QTransform t;
    // Scales about the box's centre; the transform written last applies first. At 1.5 the point
    // (30, 51) goes to (20, 51.5). Stroking comes after the mapping, so the scale changes the
    // mark's size and not its thickness.
    t.translate(50, 50).scale(scale, scale).translate(-50, -50);
    return stroked(t.map(line), stroke);
}

// The dot is a little wider than the stem: a stroke of 7 gives a radius of 4.55, so 9.1 across.
// With the default positions the stem then ends at y 59.5 and the dot starts at 67.45, which keeps
// the two apart.
QPainterPath exclamation(qreal stroke, qreal top = 26, qreal bottom = 56, qreal dotY = 72) {
    QPainterPath p = stroked(polyline({{50, top}, {50, bottom}}), stroke);
    return p.united(disc(QPointF(50, dotY), stroke * 0.65));
}

// `half` is half the side of the square the cross spans: 15 runs it from 35 to 65 on both axes,
// before the round ends are added.
QPainterPath xMark(qreal stroke, qreal half = 15) {
    QPainterPath a = stroked(polyline({{50 - half, 50 - half}, {50 + half, 50 + half}}), stroke);
    QPainterPath b = stroked(polyline({{50 + half, 50 - half}, {50 - half, 50 + half}}), stroke);
    return a.united(b);
}

QPainterPath arrowRight(qreal stroke) {
    QPainterPath shaft = stroked(polyline({{29, 50}, {70, 50}}), stroke);
    return shaft.united(stroked(polyline({{54, 34}, {70, 50}, {54, 66}}), stroke));
}

QPainterPath arrowDown(qreal stroke) {
    QPainterPath shaft = stroked(polyline({{50, 29}, {50, 70}}), stroke);
    return shaft.united(stroked(polyline({{34, 54}, {50, 70}, {66, 54}}), stroke));
}

// The stroke of 10 adds 5 all round, so the apex at y 10 reaches y 5 and the base at y 86 reaches
// y 91. The stroke alone would be a hollow band; uniting it with the triangle fills the middle.
QPainterPath triangle() {
    QPainterPath line = polyline({{50, 10}, {93, 86}, {7, 86}});
    line.closeSubpath();
    // Rounded corners: the triangle grown by a round stroke.
    QPainterPath p = stroked(line, 10).united(line);
    return p.simplified();
}

QPainterPath octagon() {
    QPainterPath p;
    for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides, not corners, at the top, right, bottom and
        // left. The first corner is near (94.4, 68.4) and the last near (94.4, 31.6), so the
        // closing side is upright.
        const qreal a = (22.5 + 45.0 * i) * std::numbers::pi / 180.0;
        const QPointF point(50 + 48 * std::cos(a), 50 + 48 * std::sin(a));
        if (i == 0) {
            p.moveTo(point);
        } else {
            p.lineTo(point);
        }
    }
    p.closeSubpath();
    return p;
}

QPainterPath letterV(qreal stroke) {
    return stroked(polyline({{33, 30}, {50, 70}, {67, 30}}), stroke);
}

// A four-pointed star centred on `c` reaching `r` along its axes.
QPainterPath star(QPointF c, qreal r) {
    // The control points sit much nearer the centre than the straight line between two tips, which
    // bends the sides inwards. For r = 36 they are 7.92 from the centre on both axes, where the
    // straight side's midpoint would be 18. A larger factor makes a fatter star.
    const qreal waist = r * 0.22;
    QPainterPath p;
    p.moveTo(c.x(), c.y() - r);
    p.quadTo(c.x() + waist, c.y() - waist, c.x() + r, c.y());
    p.quadTo(c.x() + waist, c.y() + waist, c.x(), c.y() + r);
    p.quadTo(c.x() - waist, c.y() + waist, c.x() - r, c.y());
    p.quadTo(c.x() - waist, c.y() - waist, c.x(), c.y() - r);
    p.closeSubpath();
    return p;
}

QPainterPath roundedRect(QRectF rect, qreal radius) {
    QPainterPath p;
    p.addRoundedRect(rect, radius, radius);
    return p;
}

// The stroke is centred on the rectangle's edge, so half of it falls outside: at 7, a left edge at
// x 14 starts at 10.5. Callers leave that margin to the box's border.
QPainterPath outline(QRectF rect, qreal radius, qreal stroke) {
    return stroked(roundedRect(rect, radius), stroke);
}

QPainterPath trashCan(bool fill, qreal stroke) {
    QPainterPath lid = stroked(polyline({{18, 24}, {82, 24}}), stroke);
    lid = lid.united(stroked(polyline({{40, 24}, {40, 14}, {60, 14}, {60, 24}}), stroke));
    QPainterPath body = polyline({{25, 32}, {30, 90}, {70, 90}, {75, 32}});
    body.closeSubpath();
    // The filled body is grown by a thin stroke, which also rounds its corners; the other one is a
    // hollow outline. At a stroke of 7 the lid's bar ends at y 27.5 and the filled body starts at
    // 29.9, which leaves a narrow gap between them.
    QPainterPath can = fill ? stroked(body, stroke * 0.6).united(body) : stroked(body, stroke);
    if (fill) {
        for (qreal x : {40.0, 60.0}) {
            can = can.subtracted(stroked(polyline({{x, 45}, {x, 78}}), stroke * 0.7));
        }
    }
    return can.united(lid);
}

// Everything is measured from the head's centre, so `scale` resizes the figure about it. With the
// head at (38, 36) and scale 1, the base lies at y 82 from x 14 to 62, and the shoulder curve
// peaks at y 59.5, three quarters of the way to its control points and clear of the head's lower
// edge at 47.
QPainterPath person(QPointF head, qreal scale) {
    QPainterPath p = disc(head, 11 * scale);
    QPainterPath shoulders;
    const QPointF base(head.x(), head.y() + 46 * scale);
    shoulders.moveTo(base.x() - 24 * scale, base.y());
    shoulders.cubicTo(base.x() - 24 * scale, base.y() - 30 * scale, base.x() + 24 * scale,
                      base.y() - 30 * scale, base.x() + 24 * scale, base.y());
    shoulders.closeSubpath();
    return p.united(shoulders);
}

QPainterPath gear() {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth = roundedRect(QRectF(43, 4, 14, 20), 3);
        QTransform t;
        // Turns the top tooth about the box's centre in steps of 45 degrees. The tooth reaches
        // from y 4 to 24 and the disc of radius 34 starts at y 16, so they overlap by 8 and unite
        // without a seam, and 12 of the tooth shows.
        t.translate(50, 50).rotate(45.0 * i).translate(-50, -50);
        teeth = teeth.united(t.map(tooth));
    }
    QPainterPath body = disc(QPointF(50, 50), 34).united(teeth);
    return body.subtracted(disc(QPointF(50, 50), 13));
}

QPainterPath drive() {
    return roundedRect(QRectF(8, 30, 84, 42), 10);
}

// The one place that defines a symbol: names(), has() and path() all read this table, so a new
// entry is known to them at once. The argument is the weight's stroke width in box units; builders
// scale it for their parts, so a mark cut from a full disc at 1.2 times a stroke of 7 is 8.4 wide.
// Builders that leave the argument unnamed look the same at every weight.
const QHash<QString, Builder>& builders() {
    static const QHash<QString, Builder> table{
        {"circle", [](qreal s) { return ring(s); }},
        {"checkmark", [](qreal s) { return checkMark(s * 1.3, 1.5); }},
        {"checkmark.circle", [](qreal s) { return ring(s).united(checkMark(s)); }},
        {"checkmark.circle.fill", [](qreal s) { return fullDisc().subtracted(checkMark(s * 1.2)); }},
        {"exclamationmark.circle", [](qreal s) { return ring(s).united(exclamation(s)); }},
        {"exclamationmark.circle.fill",
         [](qreal s) { return fullDisc().subtracted(exclamation(s * 1.2)); }},
        {"exclamationmark.triangle",
         [](qreal s) {
             // Smaller than triangle() because the stroke is added outside it: at 7 the apex
             // reaches y 8.5. The mark starts at y 38, lower than in a circle, where the triangle
             // is wide enough to hold it.
             QPainterPath line = polyline({{50, 12}, {91, 84}, {9, 84}});
             line.closeSubpath();
             return stroked(line, s).united(exclamation(s, 38, 60, 73));
         }},
        {"exclamationmark.triangle.fill",
         [](qreal s) { return triangle().subtracted(exclamation(s * 1.2, 38, 60, 74)); }},
        {"xmark.octagon.fill", [](qreal s) { return octagon().subtracted(xMark(s * 1.2)); }},
        {"xmark.circle", [](qreal s) { return ring(s).united(xMark(s, 14)); }},
        {"xmark.circle.fill", [](qreal s) { return fullDisc().subtracted(xMark(s * 1.2)); }},
        {"arrow.right.circle", [](qreal s) { return ring(s).united(arrowRight(s)); }},
        {"arrow.right.circle.fill", [](qreal s) { return fullDisc().subtracted(arrowRight(s * 1.2)); }},
        {"arrow.down.circle.fill", [](qreal s) { return fullDisc().subtracted(arrowDown(s * 1.2)); }},
        {"arrow.uturn.backward.circle",
         [](qreal s) {
             QPainterPath turn;
             turn.moveTo(34, 44);
             turn.lineTo(58, 44);
             // The bend reaches x 71.5, three quarters of the way from 58 to the control points at
             // 76, and stays inside the ring.
             turn.cubicTo(76, 44, 76, 68, 58, 68);
             turn.lineTo(46, 68);
             QPainterPath head = polyline({{44, 33}, {33, 44}, {44, 55}});
             return ring(s).united(stroked(turn, s)).united(stroked(head, s));
         }},
        {"info.circle",
         [](qreal s) {
             return ring(s)
                 .united(stroked(polyline({{50, 46}, {50, 72}}), s))
                 .united(disc(QPointF(50, 30), s * 0.7));
         }},
        {"largecircle.fill.circle", [](qreal s) { return ring(s).united(disc(QPointF(50, 50), 22)); }},
        {"v.circle", [](qreal s) { return ring(s).united(letterV(s)); }},
        {"v.circle.fill", [](qreal s) { return fullDisc().subtracted(letterV(s * 1.2)); }},
        {"sparkles",
         [](qreal) {
             return star(QPointF(42, 56), 36)
                 .united(star(QPointF(78, 20), 15))
                 .united(star(QPointF(80, 80), 12));
         }},
        {"doc.on.doc",
         [](qreal s) {
             QPainterPath back = outline(QRectF(14, 8, 50, 62), 8, s);
             // Clears the rear sheet behind the front one and a margin around it. At a stroke of 7
             // the clearing extends 5.6 past the front sheet's edge and its outline 3.5, so a gap
             // of 2.1 separates the sheets. Subtracting the outline alone would leave the rear
             // sheet's lines showing through the front.
             QPainterPath front = roundedRect(QRectF(34, 28, 52, 64), 8);
             return back.subtracted(front.united(stroked(front, s * 1.6)))
                 .united(outline(QRectF(34, 28, 52, 64), 8, s));
         }},
        {"trash", [](qreal s) { return trashCan(false, s); }},
        {"trash.fill", [](qreal s) { return trashCan(true, s); }},
        {"powerplug.fill",
         [](qreal s) {
             QPainterPath body = roundedRect(QRectF(26, 34, 48, 34), 8);
             body = body.united(stroked(polyline({{50, 68}, {50, 90}}), s * 1.4));
             return body.united(stroked(polyline({{38, 12}, {38, 34}}), s))
                 .united(stroked(polyline({{62, 12}, {62, 34}}), s));
         }},
        {"key.fill",
         [](qreal s) {
             QPainterPath head = disc(QPointF(30, 50), 22).subtracted(disc(QPointF(24, 50), 6));
             QPainterPath shaft = stroked(polyline({{48, 50}, {90, 50}}), s * 1.5);
             return head.united(shaft).united(stroked(polyline({{78, 50}, {78, 64}}), s * 1.2));
         }},
        {"externaldrive.fill", [](qreal s) { return drive().subtracted(disc(QPointF(76, 51), s * 0.8)); }},
        {"externaldrive.badge.checkmark",
         [](qreal s) {
             // The cut has a radius of 26 and the badge 21, which leaves a clear ring of 5 between
             // the badge and the drive.
             QPainterPath body = drive().subtracted(disc(QPointF(72, 64), 26));
             QPainterPath badge = disc(QPointF(72, 64), 21);
             QTransform t;
             // Moves the mark from the box's centre to the badge's and halves it. The thickness is
             // halved too, as the mark is already stroked here: 2.2 times 7 is 15.4, which ends up
             // 7.7 wide.
             t.translate(72, 64).scale(0.5, 0.5).translate(-50, -50);
             return body.united(badge.subtracted(t.map(checkMark(s * 2.2))));
         }},
        {"person.2.fill",
         [](qreal) {
             QPainterPath back = person(QPointF(64, 30), 0.85);
             QPainterPath front = person(QPointF(38, 36), 1.0);
             // The stroke of 6 clears 3 around the front figure so that the two stay distinct.
             // What remains of the rear one inside that band is covered by uniting the front
             // figure.
             return back.subtracted(stroked(front, 6)).united(front);
         }},
        {"wrench.and.screwdriver.fill",
         [](qreal s) {
             QPainterPath driver = stroked(polyline({{22, 22}, {72, 72}}), s * 1.3);
             driver = driver.united(stroked(polyline({{70, 70}, {84, 84}}), s * 2.4));
             QPainterPath wrench = stroked(polyline({{30, 78}, {66, 34}}), s * 1.5);
             // The slot starts at y 8, above the disc's top at y 14, so it cuts through the rim
             // and leaves the jaw open upwards.
             QPainterPath jaw = disc(QPointF(70, 28), 14).subtracted(roundedRect(QRectF(66, 8, 12, 22), 3));
             return driver.united(wrench).united(jaw);
         }},
        {"terminal.fill",
         [](qreal s) {
             QPainterPath screen = roundedRect(QRectF(8, 16, 84, 68), 12);
             QPainterPath prompt = stroked(polyline({{26, 38}, {38, 50}, {26, 62}}), s);
             return screen.subtracted(prompt).subtracted(stroked(polyline({{46, 62}, {62, 62}}), s));
         }},
        {"memorychip",
         [](qreal s) {
             QPainterPath board = outline(QRectF(8, 30, 84, 34), 5, s);
             QPainterPath legs;
             // Gives six legs, at 20, 32, 44, 56, 68 and 80. These steps are exact in floating
             // point, so the last one passes the test; a fractional step might miss it.
             for (qreal x = 20; x <= 80; x += 12) {
                 legs = legs.united(stroked(polyline({{x, 64}, {x, 78}}), s * 0.8));
             }
             return board.united(legs).united(roundedRect(QRectF(22, 40, 56, 14), 2));
         }},
        {"cpu",
         [](qreal s) {
             QPainterPath chip = outline(QRectF(24, 24, 52, 52), 8, s).united(roundedRect(QRectF(38, 38, 24, 24), 3));
             QPainterPath pins;
             // Each pass adds one pin to all four sides, twelve in total. The inner ends run into
             // the chip's outline, so the union joins them.
             for (qreal at : {38.0, 50.0, 62.0}) {
                 pins = pins.united(stroked(polyline({{at, 8}, {at, 22}}), s * 0.8))
                            .united(stroked(polyline({{at, 78}, {at, 92}}), s * 0.8))
                            .united(stroked(polyline({{8, at}, {22, at}}), s * 0.8))
                            .united(stroked(polyline({{78, at}, {92, at}}), s * 0.8));
             }
             return chip.united(pins);
         }},
        {"internaldrive",
         [](qreal s) {
             return outline(QRectF(8, 30, 84, 40), 10, s).united(disc(QPointF(74, 50), s * 0.8));
         }},
        {"gearshape.fill", [](qreal) { return gear(); }},
        {"lock.laptopcomputer",
         [](qreal s) {
             QPainterPath screen = outline(QRectF(16, 18, 68, 48), 6, s);
             QPainterPath base = stroked(polyline({{6, 76}, {94, 76}}), s);
             QPainterPath lock = roundedRect(QRectF(40, 38, 20, 16), 3);
             QPainterPath shackle;
             // The ellipse spans y 31 to 45 and the lock's body starts at 38, so the body covers
             // the lower half and an arch remains.
             shackle.addEllipse(QPointF(50, 38), 6, 7);
             return screen.united(base).united(lock).united(stroked(shackle, s * 0.6));
         }},
        {"network",
         [](qreal s) {
             // A globe: its outline, one meridian, the equator and two parallels.
             QPainterPath meridian;
             meridian.addEllipse(QPointF(50, 50), 18, 44);
             QPainterPath lines = polyline({{6, 50}, {94, 50}});
             // addPath keeps the lines as separate subpaths, with nothing drawn between them. At
             // this height the ring's middle is near x 11.3 and 88.7, so the rounded ends finish
             // within its band.
             lines.addPath(polyline({{14, 29}, {86, 29}}));
             lines.addPath(polyline({{14, 71}, {86, 71}}));
             lines.addPath(polyline({{50, 6}, {50, 94}}));
             return ring(s).united(stroked(meridian, s * 0.8)).united(stroked(lines, s * 0.8));
         }},
    };
    return table;
}

// Widths are in units of the 100-wide box, so they shrink with the symbol: 7 in a 16-point symbol
// is 1.12 points. The last return covers a value outside the enum.
qreal strokeFor(Weight weight) {
    switch (weight) {
    case Weight::regular:
        return 7.0;
    case Weight::medium:
        return 8.0;
    case Weight::semibold:
        return 9.0;
    case Weight::bold:
        return 10.5;
    }
    return 7.0;
}

} // namespace

QStringList names() {
    QStringList all = builders().keys();
    // QHash gives its keys in no fixed order; sorting makes the list the same from run to run.
    all.sort();
    return all;
}

bool has(const QString& name) {
    return builders().contains(name);
}

QPainterPath path(const QString& name, Weight weight) {
    auto found = builders().find(name);
    if (found == builders().end()) {
        return {};
    }
    // The boolean operations leave their holes to the path's own fill rule; keep it.
    return found.value()(strokeFor(weight));
}

bool draw(QPainter& painter, const QString& name, const QRectF& rect, const QColor& colour, Weight weight) {
    QPainterPath p = path(name, weight);
    // Tested before the painter is touched. The result tells whether the name is known, not
    // whether anything is visible: a known name in a rectangle without size still gives true.
    if (p.isEmpty()) {
        return false;
    }
    // In a rectangle of 30 by 20 at the origin, side is 20, the square starts at (5, 0) and the
    // scale is 0.2, so the box's centre (50, 50) lands on (15, 10).
    const qreal side = std::min(rect.width(), rect.height());
    const QPointF origin(rect.center().x() - side / 2, rect.center().y() - side / 2);
    QTransform t;
    t.translate(origin.x(), origin.y()).scale(side / 100.0, side / 100.0);
    // The caller's pen, brush and antialiasing setting come back with restore(). The pen is off
    // because an outline would thicken the shape and narrow its cut-out marks.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(t.map(p));
    painter.restore();
    return true;
}

} // namespace vesk::Symbols
