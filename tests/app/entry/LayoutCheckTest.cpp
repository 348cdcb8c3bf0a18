/*
 * Finds text that does not fit and widgets that overlap or are cut off, from geometry and not by
 * comparing pictures. layoutFaults walks the widgets of a window, with small helpers to judge
 * whether a widget shows text, can scroll, or needs more room, and returns one line per fault, so
 * an empty list is a pass. The tests apply it to the renderer's shots, to one menu led through a
 * series of model states, and to the wipe window. Call settle() after a change and before a check,
 * because Qt applies posted layout requests only when events are handled.
 */
#include "app/entry/AppWindows.h"
#include "app/entry/ScreenRenderer.h"
#include "app/entry/WindowContents.h"
#include "app/model/AppModel.h"
#include "app/views/Appearance.h"
#include "app/views/MenuView.h"
#include "app/views/Motion.h"
#include "app/views/WipeView.h"
#include "core/setup/AppWords.h"
#include "core/supervision/Repair.h"
#include "tests/app/entry/ToolModeDriving.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/screens/Screens.h"
#include "tests/app/support/screens/ViewWorld.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace vesk {
namespace {

using ScreenRenderer::Shot;

QString describe(const QWidget& widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        text = button->text();
    }
    // Line breaks in the text become spaces, so a fault stays on one line. A text over 48
    // characters keeps 47 and gets an ellipsis, which makes 48 again.
    text = text.simplified();
    if (text.size() > 48) {
        text = text.left(47) + QChar(0x2026);
    }
    return QString::fromLatin1(widget.metaObject()->className()) +
           (text.isEmpty() ? QString() : QStringLiteral(" \"") + text + QLatin1Char('"'));
}

QString rect(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Picks the widgets that start an overlap check. Widgets of other kinds are skipped there but can
// still be named as what a label or button lies over.
bool shows(const QWidget& widget) {
    return qobject_cast<const QLabel*>(&widget) != nullptr ||
           qobject_cast<const QAbstractButton*>(&widget) != nullptr;
}

// Inside a scrolling area a widget may lie outside what is on screen: it scrolls into view.
bool scrolls(const QWidget& widget, const QWidget& window) {
    // The walk begins at the parent, so a scroll area is not excused by being one itself, only by
    // lying inside another. It ends before the window, whose own type does not count.
    for (const QWidget* up = widget.parentWidget(); up != nullptr && up != &window;
         up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up) != nullptr) {
            return true;
        }
    }
    return false;
}

// The size a label's text needs on one line (or its own line breaks), margins and indent
// included. A label that cuts its text short on purpose shows the cut text, which fits.
QSize unwrappedNeed(const QLabel& label) {
    const QString text = label.text();
    QSize need;
    // Follows the way QLabel treats AutoText: the text is rich if it looks like markup. Measuring
    // markup as plain text would count its tags as width.
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        // QTextDocument has a margin of its own by default, which the label does not draw. No text
        // width is set, so lines break only where the text says so.
        document.setDocumentMargin(0);
        document.setHtml(text);
        need = document.size().toSize();
    } else {
        const QFontMetrics metrics = label.fontMetrics();
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            need.setWidth(std::max(need.width(), metrics.horizontalAdvance(line)));
        }
        // Leading lies between lines, so there is one less of it than there are lines. With a
        // height of 16 and a leading of 2, three lines need 3 × 16 + 2 × 2 = 52.
        need.setHeight(int(lines.size()) * metrics.height() +
                       int(lines.size() - 1) * metrics.leading());
    }
    const QMargins margins = label.contentsMargins();
    // QLabel reports an indent of -1 when none is set, and max() turns that into 0. The indent
    // widens the need but adds no height.
    const int extra = 2 * label.margin() + std::max(0, label.indent());
    return need + QSize(margins.left() + margins.right() + extra,
                        margins.top() + margins.bottom() + 2 * label.margin());
}

// What is wrong with the layout of a window: a label that shows less than its text needs, a label
// or button over a sibling, and anything cut off by what holds it (the window included).
QStringList layoutFaults(QWidget& window) {
    QStringList faults;
    const QList<QWidget*> all = window.findChildren<QWidget*>();
    for (QWidget* widget : all) {
        // Widgets without a size or hidden inside the window cannot look wrong, and a child that
        // is a window has its own geometry on the screen. isVisibleTo() asks about the widget's
        // state relative to this window, so it also works while the window itself is not shown.
        if (widget->isWindow() || !widget->isVisibleTo(&window) || widget->size().isEmpty()) {
            continue;
        }
        const QString who = describe(*widget) + QStringLiteral(" at ") + rect(widget->geometry());
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label && !label->text().isEmpty()) {
            if (label->wordWrap()) {
                // A wrapping label can be narrower than its text, so what counts is the height it
                // needs at the width it now has.
                const int need = label->heightForWidth(label->width());
                if (label->height() < need) {
                    faults << who + QStringLiteral(": wraps to %1 high").arg(need);
                }
            } else {
                const QSize need = unwrappedNeed(*label);
                if (label->width() < need.width() || label->height() < need.height()) {
                    faults
                        << who +
                               QStringLiteral(": needs %1x%2").arg(need.width()).arg(need.height());
                }
            }
        }
        QWidget* parent = widget->parentWidget();
        // A widget's geometry is given in its parent's coordinates and the parent's rect starts at
        // 0,0, so the two compare directly. Checking each widget against its own parent reports a
        // cut at the level where it happens.
        if (parent != nullptr && !scrolls(*widget, window) &&
            !parent->rect().contains(widget->geometry())) {
            faults << who + QStringLiteral(": cut by ") + describe(*parent) +
                          QStringLiteral(" of ") + rect(parent->rect());
        }
        if (!shows(*widget) || parent == nullptr) {
            continue;
        }
        for (QObject* object : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(object);
            if (sibling == nullptr || sibling == widget || sibling->isWindow() ||
                !sibling->isVisibleTo(&window) || sibling->size().isEmpty()) {
                continue;
            }
            // Each pair once: the later sibling reports a pair of two that show text.
            if (shows(*sibling) &&
                parent->children().indexOf(sibling) < parent->children().indexOf(widget)) {
                continue;
            }
            // A sibling that shows no text never starts this loop itself, so its overlap is
            // reported from here whatever the order of the two. Touching edges are no overlap: a
            // widget 100 wide at x 0 ends at pixel 99, and a neighbour may start at 100.
            if (widget->geometry().intersects(sibling->geometry())) {
                faults << who + QStringLiteral(": over ") + describe(*sibling) +
                              QStringLiteral(" at ") + rect(sibling->geometry());
            }
        }
    }
    return faults;
}

// Handling one layout request can resize children, whose own layouts then post further requests. A
// single pass could therefore leave geometry that is still about to change.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class LayoutCheckTest : public ::testing::Test {
protected:
    LayoutCheckTest() {
        // Set before a view is built, so that geometry is not read halfway through an animation.
        // The user name likewise has to be in the facts before make() uses them.
        Motion::setInstant(true);
        world.models.macFacts->facts.userName = "pat";
        context = &world.make();
    }

    test::ViewWorld world;
    AppContext* context = nullptr;
};

// Every picture the screen renderer draws, light and dark, in the window it is drawn in.
TEST_F(LayoutCheckTest, EveryRenderedScreenShowsAllItsText) {
    QCoro::Task<ScreenRenderer::Start> preparing = ScreenRenderer::prepare(*context);
    test::runToEnd(preparing);
    const ScreenRenderer::Start start = test::valueOf(preparing);
    const std::vector<Shot> list = ScreenRenderer::shots(*context);
    int pictures = 0;
    for (const Shot& shot : list) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(shot.name.toStdString() + (dark ? " dark" : " light"));
            // The shot is staged again for each look, since each pass builds its own window and
            // drops it at the end. Staging comes first because it also puts the model into the
            // state the view shows.
            QWidget* view = ScreenRenderer::stage(*context, shot, start);
            std::unique_ptr<QWidget> window =
                ScreenRenderer::frame(view, ScreenRenderer::widthOf(shot), shot.height, dark);
            settle();
            // For a view whose height does not depend on its width, heightForWidth() gives -1 and
            // the comparison would tell nothing.
            if (view->hasHeightForWidth()) {
                EXPECT_LE(view->heightForWidth(view->width()), window->height())
                    << "the content fits";
            }
            const QStringList faults = layoutFaults(*window);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            window->close();
            ++pictures;
        }
    }
    // 30 shots in two looks. The count also catches an empty list, for which the loops would pass
    // without checking anything.
    EXPECT_EQ(pictures, 60);
}

// The menu as a window of its own, built once and following the model from state to state as
// the app's does.
TEST_F(LayoutCheckTest, TheMenuWindowFitsItsContentInEachState) {
    AppModel& model = context->model;
    AppModelAccess access(model);
    // This copy is changed step by step and handed to the model again, so a state keeps what
    // earlier ones set unless it is changed back.
    DesiredState desired = model.desired();
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    access.desired(desired);
    // Clears the repair and the error before the menu is built, so the first check sees neither.
    access.repair(Repair::nothing());
    access.lastError(std::nullopt);
    InertMenuActions actions;
    InertQuitDecision quit;
    // The menu is given references to the two objects above; being declared after them, it is
    // destroyed first.
    auto menu = std::make_unique<MenuView>(*context, actions, quit);
    Appearance::apply(menu.get());
    menu->adjustSize();
    menu->show();
    settle();

    const auto check = [&](const char* state, const char* picture = nullptr) {
        SCOPED_TRACE(state);
        // The menu is already open when the model changes, so it has to handle its events before
        // it is grabbed or measured.
        settle();
        // Kept with the other pictures for people to look at.
        if (picture != nullptr) {
            Screens::grab(*menu, QString::fromUtf8(picture));
        }
        const QStringList faults = layoutFaults(*menu);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        // layoutFaults looks at the children only. This catches a menu window that did not grow
        // with its content.
        EXPECT_GE(menu->height(), menu->heightForWidth(MenuView::menuWidth));
    };
    check("set up, before the first look");

    // The first look finds the setup to finish: the banner arrives.
    access.repair(Repair::finishingSetUp());
    check("with the banner", "menu-window-banner");

    // Stopped: the headline says so over two lines.
    desired.want = DesiredState::Want::stopped;
    access.desired(desired);
    check("stopped, with the banner", "menu-window-banner-stopped");

    // Comes on top of the stopped state and the banner, and is cleared again before the error is
    // tried.
    access.busy(std::string("Stopping Vesk's containers and the Linux machine"));
    check("busy");
    access.busy(std::nullopt);

    access.repair(Repair::nothing());
    access.lastError(std::string("The Linux machine did not start: it answered with an error "
                                 "that takes more than one line to tell."));
    context->defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), true);
    check("the last error and the debug rows");

    // Takes the debug rows and the error away again, so the same menu is also checked after losing
    // rows, not only after gaining them.
    context->defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), false);
    access.lastError(std::nullopt);
    desired.setupDone = false;
    access.desired(desired);
    check("before setup");

    // Changes the look of the open menu, which is still in the state before setup.
    for (const Night::Look look : {Night::Look::light, Night::Look::dark}) {
        Appearance::force(menu.get(), look);
        check(look == Night::Look::dark ? "dark" : "light");
    }
}

// With the debug details' lists the wipe window's first page is taller than the screen: the page
// scrolls, and its buttons stay in the window.
TEST_F(LayoutCheckTest, AWipeWindowTallerThanTheScreenScrollsWithItsButtonsInView) {
    // Set before the window opens, so the first page is built with its lists.
    context->defaults.setBool(QString::fromUtf8(AppWords::debugDetailsKey.data()), true);
    AppWindows windows(world.appearance);
    windows.setContent([this](const QString& id) { return makeWindowContent(id, *context); });
    windows.open(QStringLiteral("wipe"));
    QWidget* window = windows.window(QStringLiteral("wipe"));
    ASSERT_NE(window, nullptr);
    settle();
    auto* view = window->findChild<WipeView*>();
    ASSERT_NE(view, nullptr);
    auto* page = qobject_cast<WipeConfirm*>(view->page());
    ASSERT_NE(page, nullptr);
    const int screen = window->screen()->availableGeometry().height();
    // Without a page taller than the screen, the checks below would pass with nothing to scroll.
    // The result depends on the screen the test runs on.
    ASSERT_GT(page->heightForWidth(page->width()), screen) << "a page taller than the screen";

    EXPECT_LE(window->height(), screen);
    EXPECT_EQ(window->width(), WipeView::windowWidth);
    for (QPushButton* button : {page->cancelButton(), page->saveAndRemoveButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->isVisibleTo(window));
        // A button's position is relative to its parent, so it is mapped to the window first.
        // isVisibleTo() alone would also be true for a button pushed below the window's edge.
        EXPECT_TRUE(
            window->rect().contains(QRect(button->mapTo(window, QPoint()), button->size())));
    }
    auto* body = page->findChild<QScrollArea*>();
    ASSERT_NE(body, nullptr);
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the rest scrolls into view";
    // Inside the scroll area cut-offs are excused, but labels that are too small and overlaps
    // still count.
    const QStringList faults = layoutFaults(*window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    windows.close(QStringLiteral("wipe"));
}

} // namespace
} // namespace vesk
