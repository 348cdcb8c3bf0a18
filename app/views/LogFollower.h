#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/LogStream.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class AppModel;
class LogConsole;

// Fills a console with one log: once (a snapshot of the log), or following it. A follower runs
// the model's follow command as a stream, takes its new lines once a second while the console
// can be seen, and five seconds after the command ended starts it again from the end. One run at
// a time: choosing again stops the running one at once.
class LogFollower : public QObject {
    Q_OBJECT
public:
    // The followed command's output, as the core's stream gives it.
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual bool start() = 0;
        virtual LogLines::Taken take() = 0;
        virtual bool ended() const = 0;
        virtual void stop() = 0;
    };
    using StreamMaker = std::function<std::unique_ptr<Stream>(Command, size_t limit)>;

    // What tests replace: the stream, the clock (milliseconds), whether the console can be seen,
    // and the one-second tick (off: the test calls tick()).
    struct Hooks {
        StreamMaker stream;
        std::function<qint64()> now;
        std::function<bool()> visible;
        bool timer = true;
    };

    LogFollower(AppModel& model, LogConsole& console, QObject* parent = nullptr);
    LogFollower(AppModel& model, LogConsole& console, Hooks hooks, QObject* parent = nullptr);
    ~LogFollower() override;

    // Stops what runs and shows `source` once, or follows it.
    void choose(const QString& source, bool follow);
    // Stops what runs; the console keeps its text.
    void stop();
    // One second passed.
    void tick();

    bool following() const { return stream_ != nullptr; }
    // The command of the stream that runs now.
    const std::optional<Command>& command() const { return command_; }

    // Visible, not minimised and exposed: a window the platform reports exposed counts as seen
    // even when other windows cover it.
    static bool canBeSeen(const QWidget& widget);

private:
    void startStream(Command command);

    AppModel& model_;
    QPointer<LogConsole> console_;
    Hooks hooks_;
    QTimer timer_;
    QString source_;
    std::unique_ptr<Stream> stream_;
    std::optional<Command> command_;
    std::optional<qint64> endedAt_;
    // Counts the runs, so that a snapshot read that ends after another choice is dropped.
    quint64 run_ = 0;
};

} // namespace vesk
