#pragma once

#include <QObject>
#include <QString>

namespace vesk {

// The app's own notifications between its windows.
class AppEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // Opening the app again while it runs: show the setup window (or settings once set up).
    void showSetup();
    // A page unfolded a guide; the setup window scrolls the view with this identity into sight
    // (a check's id or "filevault-walkthrough").
    void walkthroughOpened(const QString& id);
};

} // namespace vesk
