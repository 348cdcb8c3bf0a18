#pragma once

#include <QString>

class QWidget;

namespace vesk {

struct AppContext;

// The view inside each of the app's four windows, built afresh for every opening: "setup",
// "settings", "logs" (following) and "wipe". None for any other identifier.
QWidget* makeWindowContent(const QString& id, AppContext& context);

} // namespace vesk
