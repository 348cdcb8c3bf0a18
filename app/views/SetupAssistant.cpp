/*
 * Drives the setup window from the model's state. Model signals and the page's own navigation both
 * end in refresh(), which asks AssistantRules for the page to show and swaps the page widget only
 * when that answer changes. The person's navigation in chosen_ is just one input to that decision,
 * so page_ can differ from it. Two further handlers compare the setup step and the FileVault
 * choice with remembered values to act on changes alone. Reads that take time run in static
 * coroutines, started at the first show and whenever the application becomes active while the
 * window is visible.
 */
#include "app/views/SetupAssistant.h"

#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/AppEvents.h"
#include "app/views/AssistantPages.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/Motion.h"
#include "app/views/NightScene.h"
#include "app/views/StepDots.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

// A new page fades in over 0.2 s, easing out.
void fadeIn(QWidget* widget) {
    if (Motion::instant()) {
        return;
    }
    auto* fade = new QGraphicsOpacityEffect(widget);
    fade->setOpacity(0);
    widget->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", widget);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Dropping the effect deletes it, so the settled page is painted directly again. Effect and
    // animation both belong to the widget, so a page deleted in mid-fade takes them along.
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

SetupAssistant::SetupAssistant(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    setFixedWidth(windowWidth);
    setMinimumHeight(windowMinimumHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scene_ = new NightScene;
    auto* sceneLayout = new QVBoxLayout(scene_);
    sceneLayout->setContentsMargins(14, 14, 14, 14);
    sceneLayout->addStretch(1);
    auto* dotsRow = new QHBoxLayout;
    dots_ = new StepDots(NativeStep::welcome, std::nullopt);
    dotsRow->addWidget(dots_);
    dotsRow->addStretch(1);
    sceneLayout->addLayout(dotsRow);
    column->addWidget(scene_);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setBackgroundRole(QPalette::Window);
    column_ = new QWidget;
    column_->setBackgroundRole(QPalette::Window);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(28, 28, 28, 28);
    columnLayout_->setSpacing(18);
    columnLayout_->addStretch(1);
    scroll_->setWidget(column_);
    column->addWidget(scroll_, 1);

    for (auto signal : {&AppModel::desiredChanged, &AppModel::setupAPIMissingChanged,
                        &AppModel::setupChanged, &AppModel::busyChanged, &AppModel::stepsChanged,
                        &AppModel::waitingYouChanged, &AppModel::leftoverChanged}) {
        connect(&model_, signal, this, &SetupAssistant::refresh);
    }
    // Connected after refresh(), and slots run in the order of connection: on the same signal the
    // page is brought up to date first, and only then do these handlers finish the setup or
    // scroll.
    connect(&model_, &AppModel::setupChanged, this, &SetupAssistant::setupChanged);
    connect(&model_, &AppModel::desiredChanged, this, &SetupAssistant::desiredChanged);
    connect(&context.events, &AppEvents::walkthroughOpened, this, [this](const QString& id) {
        // After the page has laid the unfolded guide out.
        QTimer::singleShot(0, this, [this, id] { scrollTo(id); });
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive && isVisible()) {
                        becameActive(model_);
                    }
                });
    }

    if (model_.setup()) {
        setupStep_ = model_.setup()->step;
    }
    // The choice present at opening counts as the old value, so only a later change makes
    // desiredChanged() scroll.
    fileVault_ = model_.desired().fileVault;
    refresh();
}

void SetupAssistant::refresh() {
    const AssistantRules::Inputs in = AssistantRules::inputs(model_);
    const AssistantPage now = AssistantRules::page(in, chosen_);

    scene_->setFixedHeight(AssistantRules::sceneHeight(now));
    scene_->setProgress(AssistantRules::progress(now, in.setupKind));
    dots_->setStep(AssistantRules::step(now), AssistantRules::dotsKind(in.setupKind, in.setup));

    // On the same page the widget stays, and with it the scroll position and the state of its
    // views. The scene and dots were still updated above, because they also depend on the setup's
    // kind.
    if (pageWidget_ && now == page_) {
        return;
    }
    page_ = now;
    if (pageWidget_) {
        // Out of the tree at once; it may be the sender of the click that led here.
        pageWidget_->hide();
        // While it waits for deletion the old page is no longer under column_, so scrollTo()
        // cannot find a view in it.
        pageWidget_->setParent(nullptr);
        pageWidget_->deleteLater();
    }
    const AssistantNavigation navigation{[this](AssistantPage to) { choose(to); },
                                         [this] { start(); }};
    pageWidget_ = makeAssistantPage(now, context_, navigation);
    // Index 0 puts the page above the stretch added in the constructor, which takes the spare
    // height and holds a short page at the top.
    columnLayout_->insertWidget(0, pageWidget_);
    // Shown now rather than on the layout's later turn, so that it is drawn with the header.
    pageWidget_->show();
    fadeIn(pageWidget_);
    scroll_->verticalScrollBar()->setValue(0);
}

void SetupAssistant::choose(AssistantPage page) {
    chosen_ = page;
    refresh();
}

void SetupAssistant::start() {
    // The choice moves on first, so a signal the model sends while starting already finds the new
    // chosen_.
    choose(AssistantPage::kind);
    const DesiredState& desired = model_.desired();
    // A wipe counts only while setup is not done: with wipedAt and setupDone both set, setUp() is
    // called.
    if (desired.wipedAt && !desired.setupDone) {
        model_.startAfterWipe();
    } else {
        model_.setUp();
    }
}

void SetupAssistant::setupChanged() {
    std::optional<std::string> now;
    if (model_.setup()) {
        now = model_.setup()->step;
    }
    const bool ready = AssistantRules::turnedReady(setupStep_, now);
    // Stored before finishSetup(), so that a setupChanged signal raised from within it compares
    // against the new step and does not meet the same turn again.
    setupStep_ = now;
    if (ready) {
        model_.finishSetup();
    }
}

void SetupAssistant::desiredChanged() {
    const std::optional<FileVaultChoice> now = model_.desired().fileVault;
    // The signal covers the whole desired state; changes that leave the FileVault choice alone
    // must not move the page.
    if (now == fileVault_) {
        return;
    }
    fileVault_ = now;
    // The zero timer lets the signal's other receivers change their views first, so the scroll
    // measures the result.
    QTimer::singleShot(0, this,
                       [this] { scrollTo(QString::fromUtf8(FileVaultChoiceView::guideIdentity)); });
}

bool SetupAssistant::scrollTo(const QString& identity) {
    // A view that just came in is shown and laid out by posted events, each layer of layouts
    // posting the next: take them first.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
    }
    QWidget* target = column_->findChild<QWidget*>(identity);
    // Asks whether the view would show if column_ did, so a view inside a folded part is refused
    // even though it exists.
    if (!target || !target->isVisibleTo(column_)) {
        return false;
    }
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int bottom = target->mapTo(column_, QPoint(0, target->height())).y();
    // A bottom edge at 900 in a viewport 400 high gives 500; one at 300 gives -100, raised to 0.
    // The bar's maximum caps the other end.
    const int value = std::clamp(bottom - scroll_->viewport()->height(), 0, bar->maximum());
    if (Motion::instant()) {
        bar->setValue(value);
        return true;
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

QSize SetupAssistant::sizeHint() const {
    // Tall enough for the whole page, so that the window opens without scrolling where it can.
    // Measured as if the scroll bar took its room, so that the page fits either way.
    const int inner = windowWidth - scroll_->verticalScrollBar()->sizeHint().width();
    // Wrapped text grows taller as it gets narrower, so where the layout supports it the height is
    // asked for at the inner width.
    const int content = columnLayout_->hasHeightForWidth()
                            ? columnLayout_->totalHeightForWidth(inner)
                            : columnLayout_->totalSizeHint().height();
    // With a scene 200 high, content of 500 gives 700, while content of 300 stays at the minimum
    // of 600.
    return QSize(windowWidth,
                 std::max(windowMinimumHeight, AssistantRules::sceneHeight(page_) + content));
}

void SetupAssistant::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again each time the window is reopened; the first reading of the checks is
    // started once.
    if (appeared_) {
        return;
    }
    appeared_ = true;
    appear(QPointer<SetupAssistant>(this), model_);
}

void SetupAssistant::keyPressEvent(QKeyEvent* event) {
    // Return presses the page's default button, the one drawn prominent.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && pageWidget_) {
        for (QPushButton* button : pageWidget_->findChildren<QPushButton*>()) {
            // The first match takes the key. If the default button is hidden or disabled, the key
            // goes on to QWidget unhandled.
            if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                button->click();
                event->accept();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

// Static, with the model passed separately, so that nothing after a wait reaches through a deleted
// window. The model itself must outlive the wait.
QCoro::Task<> SetupAssistant::appear(QPointer<SetupAssistant> assistant, AppModel& model) {
    if (model.checks().empty()) {
        co_await model.runChecks();
    } else {
        co_await model.refreshChecks();
    }
    // The window's content went away meanwhile: the rest is not wanted.
    if (!assistant || !model.desired().setupDone) {
        co_return;
    }
    co_await model.readSetup();
}

QCoro::Task<> SetupAssistant::becameActive(AppModel& model) {
    co_await model.refreshChecks();
    co_await model.readBootItem(true);
    // Tested after both waits, so a setup that became done in the meantime is read too.
    if (model.desired().setupDone) {
        co_await model.readSetup();
    }
}

} // namespace vesk
