#pragma once

#include "app/entry/RendererShots.h"
#include "core/host/RoomForVesk.h"
#include "core/supervision/DesiredState.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace vesk {

struct AppContext;

// A tool mode of the app: draws every screen (the setup pages in their main states, the menu, each
// settings tab and the wipe window) from sample data, light and dark, into PNG files in a folder,
// prints one line and returns. It saves nothing: the desired state changes in memory only and is
// read back from disk at the end, and the two user defaults it writes are removed.
namespace ScreenRenderer {

// What every picture starts from: the computer kind and machine size of the sample Mac.
struct Start {
    std::optional<ComputerKind> computerKind;
    MachineSize size;
};

// How long each picture lets the event loop run before it is drawn (seconds).
inline constexpr double defaultSettle = 0.4;

// The one-time preparation: this computer's facts read for real, then the sample Mac's facts and
// checks, a dedicated computer at its recommended size, the sample addresses and a connected
// setup. Gives what every picture starts from.
QCoro::Task<Start> prepare(AppContext& context);
// Puts the model and the user defaults in the state of one shot (after resetting the setup side
// to the sample) and builds its view, framed as a setup page when the shot has a step. The caller
// owns the view.
QWidget* stage(AppContext& context, const Shot& shot, const Start& start);
// The picture's window: the view at the top of a frameless window of width × height points in
// the light or dark look, shown offscreen and laid out. Takes the view.
std::unique_ptr<QWidget> frame(QWidget* view, int width, int height, bool dark);
// Draws the view offscreen at width × height points (a pixel per point) in the light or dark look
// and writes it as PNG to the file, replacing it whole; a failure is skipped. Takes the view.
void write(QWidget* view, int width, int height, bool dark, const QString& file,
           double settle = defaultSettle);

// The whole mode. Never fails.
QCoro::Task<> run(QString folder, AppContext& context, double settle = defaultSettle);

} // namespace ScreenRenderer

} // namespace vesk
