#pragma once

#include "app/views/AddressPage.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace vesk {

struct AppContext;

// The windows and pages the tool modes draw, each built the way its window builds it. Every
// function gives a new widget without a parent; the caller owns it.
namespace ShotViews {

using Action = std::function<void()>;

// The typed own name and the stack's verdict on it, as the address page shows them.
using DrawnName = ::vesk::DrawnName;

QWidget* settingsWindow(AppContext& context);

QWidget* welcomePage(AppContext& context, Action next);
QWidget* checkingPage(AppContext& context, Action back, Action next, bool drawnDone,
                      QString openLine);
QWidget* roomPage(AppContext& context, Action back, Action next);
QWidget* kindPage(AppContext& context, Action next);
QWidget* youPage(AppContext& context, Action back);
QWidget* startingPage(AppContext& context);
QWidget* emailPage(AppContext& context);
QWidget* bornPage(AppContext& context, QString nickname);
QWidget* brainPage(AppContext& context);
QWidget* planPage(AppContext& context, QString code, bool confirmingSkip);
QWidget* addressPage(AppContext& context, std::optional<DrawnName> drawn);
QWidget* readyPage(AppContext& context);
QWidget* menuView(AppContext& context);
QWidget* wipeView(AppContext& context);
QWidget* logsView(AppContext& context, bool follow);

} // namespace ShotViews

} // namespace vesk
