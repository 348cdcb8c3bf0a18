/*
 * Builds the windows and pages that get drawn, so that callers need only this header and not one
 * for each view. Nearly all functions pass their arguments straight to a constructor and return
 * the new widget with no parent, so it leaks unless the caller deletes it or gives it one. The
 * menu alone needs a wrapper, which supplies the two extra objects its view is built with.
 */
#include "app/entry/ShotViews.h"

#include "app/views/AppContext.h"
#include "app/views/BornPage.h"
#include "app/views/BrainPage.h"
#include "app/views/CheckingPage.h"
#include "app/views/EmailPage.h"
#include "app/views/KindPage.h"
#include "app/views/LogsView.h"
#include "app/views/MenuView.h"
#include "app/views/PlanPage.h"
#include "app/views/ReadyPage.h"
#include "app/views/RoomPage.h"
#include "app/views/SettingsWindow.h"
#include "app/views/WelcomePage.h"
#include "app/views/WipeView.h"
#include "app/views/YouPage.h"

#include <QVBoxLayout>

#include <memory>

namespace vesk::ShotViews {

namespace {

// The menu view with its inert actions, which live as long as the view.
class DrawnMenu : public QWidget {
public:
    // The members declared below are already built when this body runs, so the menu view can be
    // handed them. The view is a child of this widget and is deleted with it.
    explicit DrawnMenu(AppContext& context) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MenuView(context, actions_, quit_, this));
    }

private:
    InertMenuActions actions_;
    InertQuitDecision quit_;
};

} // namespace

QWidget* settingsWindow(AppContext& context) {
    return new SettingsWindow(context);
}

// Callbacks are taken by value and moved on, here and in the pages below, so a temporary passed in
// reaches the page without a copy being made here.
QWidget* welcomePage(AppContext& context, Action next) {
    return new WelcomePage(context, std::move(next));
}

QWidget* checkingPage(AppContext& context, Action back, Action next, bool drawnDone,
                      QString openLine) {
    return new CheckingPage(context, std::move(back), std::move(next), drawnDone,
                            std::move(openLine));
}

QWidget* kindPage(AppContext& context, Action next) {
    return new KindPage(context, std::move(next));
}

QWidget* youPage(AppContext& context, Action back) {
    return new YouPage(context, std::move(back));
}

QWidget* startingPage(AppContext& context) {
    return new StartingPage(context);
}

QWidget* emailPage(AppContext& context) {
    return new EmailPage(context);
}

QWidget* bornPage(AppContext& context, QString nickname) {
    return new BornPage(context, std::move(nickname));
}

QWidget* brainPage(AppContext& context) {
    return new BrainPage(context);
}

QWidget* planPage(AppContext& context, QString code, bool confirmingSkip) {
    return new PlanPage(context, std::move(code), confirmingSkip);
}

// AddressPage is declared through ShotViews.h, which includes its header for DrawnName.
QWidget* addressPage(AppContext& context, std::optional<DrawnName> drawn) {
    return new AddressPage(context, std::move(drawn));
}

QWidget* readyPage(AppContext& context) {
    return new ReadyPage(context);
}

QWidget* roomPage(AppContext& context, Action back, Action next) {
    return new RoomPage(context, std::move(back), std::move(next));
}

// Returns the wrapper and not the MenuView itself, so that the caller has a single widget to own.
QWidget* menuView(AppContext& context) {
    return new DrawnMenu(context);
}

QWidget* wipeView(AppContext& context) {
    return new WipeView(context);
}

QWidget* logsView(AppContext& context, bool follow) {
    return new LogsView(context, follow);
}

} // namespace vesk::ShotViews
