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
#include <QPushButton>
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

} // namespace

LogsView::LogsView(AppContext& context, bool follow, QWidget* parent)
    : LogsView(context.model, context.desktop, follow, LogFollower::Hooks{}, parent) {}

LogsView::LogsView(AppModel& model, Desktop& desktop, bool follow, LogFollower::Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), follow_(follow) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(10, 10, 10, 10);
    auto* caption = new NightLabel(QStringLiteral("Log"), Night::ink, 13);
    caption->setWordWrap(false);
    picker_ = new QComboBox;
    picker_->setMaximumWidth(320);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setAccessibleName(QStringLiteral("Log"));
    caption->setBuddy(picker_);
    followSwitch_ = new QCheckBox(QStringLiteral("Follow"));
    followSwitch_->setChecked(follow_);
    restart_ = new QPushButton(QStringLiteral("Restart this container"));
    folder_ = new QPushButton(QStringLiteral("Show in Finder"));
    controls->addWidget(caption);
    controls->addWidget(picker_);
    controls->addWidget(followSwitch_);
    controls->addStretch(1);
    controls->addWidget(restart_);
    controls->addWidget(folder_);
    column->addLayout(controls);
    column->addWidget(new Divider);
    console_ = new LogConsole;
    column->addWidget(console_, 1);

    follower_ = new LogFollower(model_, *console_, std::move(hooks), this);

    readSources();
    updateRestart();

    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < sources_.size()) {
            setSource(sources_[index].id);
        }
    });
    connect(followSwitch_, &QCheckBox::toggled, this, &LogsView::setFollow);
    connect(restart_, &QPushButton::clicked, this, [this] {
        if (!LogsRules::canRestart(source_, model_.busy().has_value())) {
            return;
        }
        // The operation reports through the model's busy words and log; nothing waits for it.
        auto restarting = model_.restart(source_.toStdString());
    });
    connect(folder_, &QPushButton::clicked, this, [this] { desktop_.reveal(model_.paths().logs()); });
    connect(&model_, &AppModel::snapshotChanged, this, [this] {
        readSources();
        updateRestart();
    });
    connect(&model_, &AppModel::busyChanged, this, &LogsView::updateRestart);
}

LogsView::~LogsView() {
    follower_->stop();
}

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
        if (!reported_.contains(name)) {
            reported_.insert(name);
            qCWarning(logsView).noquote() << "A container's service name is not a plain name, so its log is not "
                                             "offered:"
                                          << name;
        }
    }
    if (read.list != sources_) {
        sources_ = read.list;
        const QSignalBlocker quiet(picker_);
        picker_->clear();
        for (const LogSource& source : sources_) {
            picker_->addItem(source.name, source.id);
        }
    }
    const QSignalBlocker quiet(picker_);
    picker_->setCurrentIndex(picker_->findData(source_));
}

void LogsView::updateRestart() {
    restart_->setEnabled(LogsRules::canRestart(source_, model_.busy().has_value()));
}

LogsWindow::LogsWindow(AppContext& context, QWidget* parent) : QWidget(parent), view_(new LogsView(context, true)) {
    setWindowTitle(QStringLiteral("Vesk's logs"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(900, 560);
}

} // namespace vesk
