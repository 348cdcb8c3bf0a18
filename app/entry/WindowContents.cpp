/*
 * Maps a window identifier to a newly made view that shares the app's context; comparison is exact
 * and case-sensitive, and the caller receives the new widget and must cope with null for an
 * unknown identifier.
 */
#include "app/entry/WindowContents.h"

#include "app/views/AppContext.h"
#include "app/views/LogsView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/SetupAssistant.h"
#include "app/views/WipeView.h"

#include <QWidget>

namespace vesk {

QWidget* makeWindowContent(const QString& id, AppContext& context) {
    if (id == QLatin1String("setup")) {
        return new SetupAssistant(context);
    }
    if (id == QLatin1String("settings")) {
        return new SettingsWindow(context);
    }
    if (id == QLatin1String("logs")) {
        return new LogsView(context, true);
    }
    if (id == QLatin1String("wipe")) {
        return new WipeView(context);
    }
    return nullptr;
}

} // namespace vesk
