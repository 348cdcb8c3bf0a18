#pragma once

#include <QString>

namespace vesk {

// Opens and closes the app's four windows by identifier: "setup", "settings", "logs", "wipe".
// A menu-bar app is not frontmost, so an opener activates the app after opening a window.
class WindowRouter {
public:
    virtual ~WindowRouter() = default;
    virtual void open(const QString& id) = 0;
    virtual void close(const QString& id) = 0;
    // Brings the app to the front, ignoring other apps.
    virtual void activate() = 0;
};

} // namespace vesk
