#pragma once

#include "core/setup/NativeSetup.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vesk {

struct AppContext;

namespace ScreenRenderer {

// One screen the renderer draws: its picture's base name, its height in points (the width is
// fixed by the run), the setup step it is framed at (none: drawn bare), whether it is drawn as
// before setup, what it sets up in the model beforehand and how its view is built.
struct Shot {
    QString name;
    int height = 0;
    std::optional<NativeStep> step;
    bool beforeSetup = false;
    std::function<void()> prepare;
    std::function<QWidget*()> make;
};

// The sample setup state: a made-up person whose Vesk is connected and half set up, as the stack
// reports it (its host names under this build's relay domain).
std::string sampleText();
SetupState sample();
// The sample person's own name under the relay domain.
std::string sampleOwnHost();

// Every screen, in drawing order. The preparations and views reach the model and the app's
// services through `context`, which must outlive the list.
std::vector<Shot> shots(AppContext& context);

// The picture's width: 320 for the menu, else 720.
int widthOf(const Shot& shot);

} // namespace ScreenRenderer

} // namespace vesk
