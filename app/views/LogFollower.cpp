/*
 * A log reaches the console in one of two ways: a coroutine reads it once, or a command runs as a
 * stream that a timer drains. Each choice first stops the previous run and raises a counter, which
 * is how a late snapshot knows it is stale. On a tick, new text is taken if the console can be
 * seen, then an ended stream is timed and finally replaced. Stream, clock and visibility all go
 * through hooks, with real ones filled in where none are given.
 */
#include "app/views/LogFollower.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/LogsRules.h"
#include "app/views/LogConsole.h"

#include <QDateTime>
#include <QWindow>

#include <qcoro/qcorotask.h>

namespace vesk {

namespace {

constexpr qint64 restartAfterMs = 5000;

// Adapts the core's stream to the interface by plain forwarding, so the follower never depends on
// the concrete type.
class CoreStream final : public LogFollower::Stream {
public:
    CoreStream(Command command, size_t limit) : stream_(std::move(command), limit) {}
    bool start() override { return stream_.start(); }
    LogLines::Taken take() override { return stream_.take(); }
    bool ended() const override { return stream_.ended(); }
    void stop() override { stream_.stop(); }

private:
    LogStream stream_;
};

// Reads a log once and shows it, unless the follower is gone or has moved on meanwhile. The
// model outlives every view.
QCoro::Task<> showOnce(AppModel& model, std::string source, QPointer<LogConsole> console,
                       std::function<bool()> current) {
    auto reading = model.logs(std::move(source));
    const std::string text = co_await reading;
    // Checked after the wait, since the console may have been destroyed or another log chosen
    // while the read ran.
    if (console && current()) {
        console->show(QString::fromStdString(text));
    }
}

} // namespace

bool LogFollower::canBeSeen(const QWidget& widget) {
    const QWidget* window = widget.window();
    if (!widget.isVisible() || window->isMinimized()) {
        return false;
    }
    // A window has no handle until its native window is created, and that counts as not seen.
    const QWindow* handle = window->windowHandle();
    return handle != nullptr && handle->isExposed();
}

LogFollower::LogFollower(AppModel& model, LogConsole& console, QObject* parent)
    : LogFollower(model, console, Hooks{}, parent) {}

LogFollower::LogFollower(AppModel& model, LogConsole& console, Hooks hooks, QObject* parent)
    : QObject(parent), model_(model), console_(&console), hooks_(std::move(hooks)) {
    // Each hook is filled in separately, so a caller can replace just the clock and keep the real
    // stream.
    if (!hooks_.stream) {
        hooks_.stream = [](Command command, size_t limit) -> std::unique_ptr<Stream> {
            return std::make_unique<CoreStream>(std::move(command), limit);
        };
    }
    if (!hooks_.now) {
        hooks_.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    }
    if (!hooks_.visible) {
        hooks_.visible = [this] { return console_ && canBeSeen(*console_); };
    }
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &LogFollower::tick);
}

LogFollower::~LogFollower() {
    stop();
}

void LogFollower::stop() {
    // Raised even when nothing streams, because a snapshot read may still be under way and cannot
    // be cancelled here.
    ++run_;
    timer_.stop();
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    command_.reset();
    endedAt_.reset();
}

void LogFollower::choose(const QString& source, bool follow) {
    stop();
    source_ = source;
    if (!console_) {
        return;
    }
    if (!follow) {
        const quint64 run = run_;
        // The read may outlast the follower, so the check tests the guarded pointer before it
        // touches the counter.
        QPointer<LogFollower> self(this);
        showOnce(model_, source.toStdString(), console_,
                 [self, run] { return self && self->run_ == run; });
        return;
    }
    // Clears the previous log at once, so the console shows its placeholder until the first lines
    // arrive or if the model has no command to follow.
    console_->show(QString());
    if (std::optional<Command> command = model_.followLogs(source.toStdString())) {
        startStream(std::move(*command));
    }
    if (hooks_.timer) {
        timer_.start();
    }
}

void LogFollower::startStream(Command command) {
    // Copied before the original is moved into the stream, so command() can report what runs.
    command_ = command;
    stream_ = hooks_.stream(std::move(command), LogsRules::streamLimit);
    // A command that cannot start says why in its lines, and ends like any other.
    stream_->start();
    endedAt_.reset();
}

void LogFollower::tick() {
    if (!stream_ || !console_) {
        return;
    }
    // While the console cannot be seen, nothing is taken and the output waits in the stream,
    // within its limit.
    if (hooks_.visible()) {
        LogLines::Taken taken = stream_->take();
        // After a gap the taken text does not continue what is shown, so it replaces the console's
        // text instead of being added.
        if (taken.gap) {
            console_->show(QString::fromStdString(taken.text));
        } else if (!taken.text.empty()) {
            console_->append(QString::fromStdString(taken.text));
        }
    }
    if (!stream_->ended()) {
        return;
    }
    const qint64 now = hooks_.now();
    // The wait counts from the first tick that finds the stream ended. If that is at 10000 ms, a
    // tick at 14999 returns and one at 15000 goes on to restart.
    if (!endedAt_) {
        endedAt_ = now;
    }
    if (now - *endedAt_ < restartAfterMs) {
        return;
    }
    // The last take ignores visibility, because whatever is still in the stream would be lost when
    // it is dropped below.
    LogLines::Taken rest = stream_->take();
    if (rest.gap) {
        console_->show(QString::fromStdString(rest.text));
    } else if (!rest.text.empty()) {
        console_->append(QString::fromStdString(rest.text));
    }
    stream_->stop();
    stream_.reset();
    command_.reset();
    if (std::optional<Command> command = model_.followLogs(source_.toStdString())) {
        // The console is not cleared on a restart, so starting from the end keeps lines already
        // shown from appearing twice.
        startStream(LogsRules::fromTheEnd(std::move(*command)));
    }
}

} // namespace vesk
