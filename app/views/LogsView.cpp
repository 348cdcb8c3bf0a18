/*
 * Shows one log at a time and keeps the picker, the Follow switch and the restart button in step
 * with the model. The model's snapshot yields the list of sources; picking one or toggling Follow
 * changes source_ or follow_, and both go to the follower, which is built around the console. The
 * follower runs only while the view is visible: showing starts it, hiding and destruction stop it,
 * so choices made while hidden wait in the two fields until the next show. The logs window is a
 * thin frame around the same view with following on.
 */
#include "app/views/LogsView.h"

#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Desktop.h"
#include "app/views/LogConsole.h"
#include "app/views/NightLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace vesk {

namespace {

Q_LOGGING_CATEGORY(logsView, "vesk.logs")

// A one-point line in the separator colour of the look.
class Divider : public QFrame {
public:
    Divider() {
        setFixedHeight(1);
        setFrameShape(QFrame::NoFrame);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Night::separator.in(Appearance::look(this)));
    }
};

// A check box whose box follows the look: the desktop style draws its outline from the window
// colour, which all but disappears on the dark window.
class FollowBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // The style still decides where the box and the text go, and it is also what measures the
    // clickable area, so a click lands where the box is painted. Only the drawing is replaced.
    void paintEvent(QPaintEvent*) override {
        QStyleOptionButton option;
        initStyleOption(&option);
        const Night::Look look = Appearance::look(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect indicator = style()
                                    ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this)
                                    .adjusted(1, 1, -1, -1);
        // Half a pixel inwards puts the one-pixel outline on pixel centres, so it stays sharp
        // under antialiasing. An indicator of 16 by 16 becomes 14 by 14 above and a box of 13 by
        // 13 here.
        const QRectF box = QRectF(indicator).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Night::accent.in(look));
            painter.drawRoundedRect(box, 3, 3);
            QPainterPath tick;
            // The tick's points are fractions of the box, so it scales with the style's indicator
            // size. In a box 10 wide and high it runs from (2.4, 5.2) down to (4.3, 7.2) and up to
            // (7.8, 3.0).
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            painter.setPen(
                QPen(Night::onAccent.in(look), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        } else {
            painter.setPen(QPen(Night::mute.in(look), 1));
            painter.setBrush(Night::row.in(look));
            painter.drawRoundedRect(box, 3, 3);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Night::accent.in(look), 1));
            painter.setBrush(Qt::NoBrush);
            // The ring lies 1.5 outside the box, so it frames the checked and the unchecked state
            // alike without covering either.
            painter.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
        }
        const QRect label = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
        painter.setPen(Night::ink.in(look));
        painter.setFont(font());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

} // namespace

// Hands over empty hooks, so the follower built by the other constructor gets no replacements from
// the app itself.
LogsView::LogsView(AppContext& context, bool follow, QWidget* parent)
    : LogsView(context.model, context.desktop, follow, LogFollower::Hooks{}, parent) {}

LogsView::LogsView(AppModel& model, Desktop& desktop, bool follow, LogFollower::Hooks hooks,
                   QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), follow_(follow) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(10, 10, 10, 10);
    controls->setSpacing(8);
    auto* caption = new NightLabel(QStringLiteral("Log"), Night::ink, 13);
    caption->setWordWrap(false);
    picker_ = new QComboBox;
    picker_->setMaximumWidth(320);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setAccessibleName(QStringLiteral("Log"));
    caption->setBuddy(picker_);
    followSwitch_ = new FollowBox(QStringLiteral("Follow"));
    // Set before toggled is connected below, so the starting state does not come back as a change.
    followSwitch_->setChecked(follow_);
    restart_ = new QPushButton(QStringLiteral("Restart this container"));
    folder_ = new QPushButton(QStringLiteral("Show in Finder"));
    for (QWidget* control : std::initializer_list<QWidget*>{caption, picker_, followSwitch_}) {
        controls->addWidget(control, 0, Qt::AlignVCenter);
    }
    controls->addStretch(1);
    controls->addWidget(restart_, 0, Qt::AlignVCenter);
    controls->addWidget(folder_, 0, Qt::AlignVCenter);
    column->addLayout(controls);
    column->addWidget(new Divider);
    console_ = new LogConsole;
    console_->setMinimumHeight(120);
    column->addWidget(console_, 1);

    // Needs the finished console, since it is handed a reference to it. As a child of the view it
    // is deleted with it.
    follower_ = new LogFollower(model_, *console_, std::move(hooks), this);

    readSources();
    updateRestart();

    // The activated signal comes from a person's choice and not from setCurrentIndex, so
    // readSources can move the selection without picking a source. The index is checked because it
    // points into sources_, which has the same order as the picker's items.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < sources_.size()) {
            setSource(sources_[index].id);
        }
    });
    connect(followSwitch_, &QCheckBox::toggled, this, &LogsView::setFollow);
    connect(restart_, &QPushButton::clicked, this, [this] {
        // The rule is asked again at the click, so a restart begins only if it holds at that
        // moment, whatever the button last showed.
        if (!LogsRules::canRestart(source_, model_.busy().has_value())) {
            return;
        }
        // The operation reports through the model's busy words and log; nothing waits for it.
        auto restarting = model_.restart(source_.toStdString());
    });
    connect(folder_, &QPushButton::clicked, this,
            [this] { desktop_.reveal(model_.paths().logs()); });
    connect(&model_, &AppModel::snapshotChanged, this, [this] {
        readSources();
        updateRestart();
    });
    // Busy changes touch only the restart rule; the list of sources depends on the snapshot alone.
    connect(&model_, &AppModel::busyChanged, this, &LogsView::updateRestart);
}

LogsView::~LogsView() {
    // Stopped here, while the console still exists: the base class deletes the child widgets only
    // after this body has run.
    follower_->stop();
}

// Takes an id as it is, even one that is not in the current list; the picker then shows no
// selection. The field is set first because the three calls after it all read source_.
void LogsView::setSource(const QString& id) {
    if (id == source_) {
        return;
    }
    source_ = id;
    readSources();
    updateRestart();
    restartFollower();
}

void LogsView::setFollow(bool follow) {
    if (follow == follow_) {
        return;
    }
    follow_ = follow;
    // Called from code, this moves the switch, whose toggled signal calls setFollow again. That
    // inner call finds follow_ already equal and returns, so the follower restarts once.
    if (followSwitch_->isChecked() != follow) {
        followSwitch_->setChecked(follow);
    }
    restartFollower();
}

void LogsView::restartFollower() {
    // Only while on screen; showing the view starts it.
    if (isVisible()) {
        follower_->choose(source_, follow_);
    }
}

void LogsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follower_->choose(source_, follow_);
}

void LogsView::hideEvent(QHideEvent* event) {
    follower_->stop();
    QWidget::hideEvent(event);
}

void LogsView::readSources() {
    LogsRules::Sources read = LogsRules::sources(model_.snapshot());
    for (const QString& name : read.leftOut) {
        // Snapshots arrive again and again; each name left out is logged once in the life of the
        // view.
        if (!reported_.contains(name)) {
            reported_.insert(name);
            qCWarning(logsView).noquote()
                << "A container's service name is not a plain name, so its log is not "
                   "offered:"
                << name;
        }
    }
    // An unchanged list keeps its items, so routine snapshots do not rebuild the picker.
    if (read.list != sources_) {
        sources_ = read.list;
        // Clearing and refilling moves the current index by itself: the first item added becomes
        // current. The block keeps these passing states from being announced.
        const QSignalBlocker quiet(picker_);
        picker_->clear();
        for (const LogSource& source : sources_) {
            picker_->addItem(source.name, source.id);
        }
    }
    const QSignalBlocker quiet(picker_);
    // When the chosen source is not in the list, findData gives -1 and the picker shows nothing.
    // source_ is kept, so the selection returns once a later snapshot lists it again.
    picker_->setCurrentIndex(picker_->findData(source_));
}

void LogsView::updateRestart() {
    restart_->setEnabled(LogsRules::canRestart(source_, model_.busy().has_value()));
}

LogsWindow::LogsWindow(AppContext& context, QWidget* parent)
    : QWidget(parent), view_(new LogsView(context, true)) {
    setWindowTitle(QStringLiteral("Vesk's logs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(900, 560);
}

} // namespace vesk
