#include "app/entry/WindowContents.h"

#include "app/views/AppContext.h"
#include "app/views/LogsView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/WipeView.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk {

namespace {

// Stands in for a window's view that is not in this build yet, at that view's own size.
QWidget* standIn(const QString& text, QSize size) {
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    auto* label = new QLabel(text, view);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    view->setFixedSize(size);
    return view;
}

} // namespace

QWidget* makeWindowContent(const QString& id, AppContext& context) {
    if (id == QLatin1String("setup")) {
        return standIn(QStringLiteral("Setting up Vesk"), QSize(720, 600));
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
