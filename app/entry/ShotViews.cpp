#include "app/entry/ShotViews.h"

#include "app/views/AppContext.h"
#include "app/views/LogsView.h"
#include "app/views/MenuView.h"
#include "app/views/NightLabel.h"
#include "app/views/RoomPage.h"
#include "app/views/WipeView.h"

#include <QVBoxLayout>

#include <memory>

namespace vesk::ShotViews {

namespace {

const char* placeholderProperty = "veskPlaceholder";

// Stands in for a view that is not in the app yet: its name, so a picture shows what is missing.
QWidget* placeholder(const QString& view) {
    auto* widget = new QWidget();
    widget->setProperty(placeholderProperty, true);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new NightLabel(view, Night::ink, 22, QFont::Bold, widget);
    auto* note = new NightLabel(QStringLiteral("Not drawn yet."), Night::mute, 13, QFont::Normal,
                                widget);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch(1);
    return widget;
}

// The menu's actions when it is drawn, not used: nothing a picture shows may start anything.
class NoActions final : public MenuActions {
public:
    void start() override {}
    void stop() override {}
    void restartAll() override {}
    void openVeskAddress() override {}
    void updateNow() override {}
    void checkForUpdates() override {}
    void goBack() override {}
    void applyOwnStack() override {}
    void openLinuxTerminal() override {}
    void openContainerTerminal() override {}
    void repairNow() override {}
};

class NoQuit final : public QuitDecision {
public:
    void requestQuit() override {}
};

// The menu view with its inert actions, which live as long as the view.
class DrawnMenu : public QWidget {
public:
    explicit DrawnMenu(AppContext& context) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MenuView(context, actions_, quit_, this));
    }

private:
    NoActions actions_;
    NoQuit quit_;
};

} // namespace

// ---- placeholders: each becomes its real view once that view is in the app ----

QWidget* settingsWindow(AppContext&) {
    return placeholder(QStringLiteral("SettingsWindow"));
}

QWidget* welcomePage(AppContext&, Action) {
    return placeholder(QStringLiteral("WelcomePage"));
}

QWidget* checkingPage(AppContext&, Action, Action, bool, QString) {
    return placeholder(QStringLiteral("CheckingPage"));
}

QWidget* kindPage(AppContext&, Action) {
    return placeholder(QStringLiteral("KindPage"));
}

QWidget* youPage(AppContext&, Action) {
    return placeholder(QStringLiteral("YouPage"));
}

QWidget* startingPage(AppContext&) {
    return placeholder(QStringLiteral("StartingPage"));
}

QWidget* emailPage(AppContext&) {
    return placeholder(QStringLiteral("EmailPage"));
}

QWidget* bornPage(AppContext&, QString) {
    return placeholder(QStringLiteral("BornPage"));
}

QWidget* brainPage(AppContext&) {
    return placeholder(QStringLiteral("BrainPage"));
}

QWidget* planPage(AppContext&, QString, bool) {
    return placeholder(QStringLiteral("PlanPage"));
}

QWidget* addressPage(AppContext&, std::optional<DrawnName>) {
    return placeholder(QStringLiteral("AddressPage"));
}

QWidget* readyPage(AppContext&) {
    return placeholder(QStringLiteral("ReadyPage"));
}

// ---- the real views ----

QWidget* roomPage(AppContext& context, Action back, Action next) {
    return new RoomPage(context, std::move(back), std::move(next));
}

QWidget* menuView(AppContext& context) {
    return new DrawnMenu(context);
}

QWidget* wipeView(AppContext& context) {
    return new WipeView(context);
}

QWidget* logsView(AppContext& context, bool follow) {
    return new LogsView(context, follow);
}

bool isPlaceholder(const QWidget* widget) {
    return widget != nullptr && widget->property(placeholderProperty).toBool();
}

} // namespace vesk::ShotViews
