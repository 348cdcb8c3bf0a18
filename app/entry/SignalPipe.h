#pragma once

#include <QObject>

class QSocketNotifier;

namespace vesk {

// Brings SIGTERM and SIGHUP into the event loop: the handler only writes the signal's number to
// a pipe, and the loop reads it and announces it. One per process.
class SignalPipe final : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    // Whether the handlers are in place.
    bool installed() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void received(int signal);

private:
    void read();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vesk
