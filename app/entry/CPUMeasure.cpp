/*
 * Runs a fixed sequence of situations and records how much processor time the process uses in
 * each. run() sets up the state, builds one window at a time and hands it to measure(), which lets
 * it settle, samples the processor and wall clocks around a wait, prints a line and appends a
 * phase. The waits are coroutine sleeps, so the event loop and the rest of the app keep working
 * and their cost is what gets counted. The phases gather in one vector, which becomes cpu.json
 * after the last of them.
 */
#include "app/entry/CPUMeasure.h"

#include "app/entry/ShotViews.h"
#include "app/entry/ToolPictures.h"
#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/viewlogic/SettingsTab.h"
#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/releases/StackRelease.h"
#include "core/setup/AppWords.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>
#include <qcoro/qcorotimer.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

namespace vesk::CPUMeasure {

namespace fs = std::filesystem;

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

const QString settingsTabKey = q(SettingsTabs::key);
const QString debugDetailsKey = q(AppWords::debugDetailsKey);

void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed per line, because output to a pipe or file is otherwise held back in a buffer and
    // progress would not show during the long waits.
    std::fflush(stdout);
}

QCoro::Task<> wait(double seconds) {
    // A negative pause becomes no pause, and the rest is rounded to whole milliseconds: 0.5 gives
    // 500.
    const auto span = std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000));
    co_await QCoro::sleepFor(span);
}

// The first text view of the tree, depth first: the widget itself, then each child's tree in
// order.
const QWidget* firstTextView(const QWidget* widget) {
    if (qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
        qobject_cast<const QTextEdit*>(widget) != nullptr) {
        return widget;
    }
    // A widget's children also include layouts and other plain objects, which the cast skips.
    for (const QObject* child : widget->children()) {
        if (const auto* childWidget = qobject_cast<const QWidget*>(child)) {
            if (const QWidget* found = firstTextView(childWidget)) {
                return found;
            }
        }
    }
    return nullptr;
}

// A window of the script's own: the content framed to exactly width × height on the window
// colour, at 80, 80, of a fixed size, dark.
std::unique_ptr<QWidget> phaseWindow(QWidget* content, int width, int height) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                         Qt::WindowCloseButtonHint |
                                                         Qt::WindowMinimizeButtonHint);
    window->setWindowTitle(QStringLiteral("Vesk for Mac"));
    window->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the content from here on, so resetting the returned pointer deletes both.
    content->setParent(window.get());
    content->setFixedSize(width, height);
    layout->addWidget(content, 0, Qt::AlignCenter);
    window->setFixedSize(width, height);
    window->move(80, 80);
    Appearance::force(window.get(), Night::Look::dark);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

bool visible(const QWidget& window) {
    // The native handle is null until the window has been created on the platform, and exposure is
    // asked of that handle. A window that counts as shown but is not exposed is reported as
    // hidden.
    const QWindow* handle = window.windowHandle();
    return window.isVisible() && !window.isMinimized() && handle != nullptr && handle->isExposed();
}

QCoro::Task<> takePictures(QWidget* window, QString folder, const char* name, double pause) {
    // Dark comes last, which leaves the window in the look phaseWindow() gave it, so a phase
    // measured after the pictures runs under the same look.
    for (const Night::Look look : {Night::Look::light, Night::Look::dark}) {
        Appearance::force(window, look);
        // Gives the window time to repaint in the new look before it is drawn.
        co_await wait(pause);
        // The name "debug-follow" gives debug-follow-light.png and debug-follow-dark.png.
        const QString file = QDir(folder).filePath(
            QString::fromUtf8(name) + (look == Night::Look::light ? QStringLiteral("-light.png")
                                               : QStringLiteral("-dark.png")));
        ToolPictures::save(ToolPictures::draw(*window), file);
    }
}

QCoro::Task<> measure(std::vector<Phase>& phases, const char* name, QWidget* window,
                      double settle) {
    // Keeps the cost of building and first painting the window out of the measured span.
    co_await wait(settle);
    Phase phase;
    phase.name = name;
    // The log text is read before the clocks start here and after they stop below, so the work of
    // copying and splitting it is not charged to the phase.
    phase.logAtStart = logState(window);
    const double cpuStart = cpuTime();
    const auto start = std::chrono::steady_clock::now();
    co_await wait(seconds());
    phase.cpuSeconds = cpuTime() - cpuStart;
    // The time that really passed is used, not the length asked for, since a sleep on a busy event
    // loop can end late.
    phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (window != nullptr) {
        phase.windowVisible = visible(*window);
    }
    phase.logAtEnd = logState(window);
    phase.percent = percent(phase.cpuSeconds, phase.seconds);
    if (phase.logAtStart && phase.logAtEnd) {
        print("measure " + phase.name + ": the log at the start: " + *phase.logAtStart +
              "; at the end: " + *phase.logAtEnd);
    }
    print(phaseLine(phase));
    phases.push_back(std::move(phase));
}

} // namespace

double secondsFrom(const char* value) {
    if (value == nullptr) {
        return defaultSeconds;
    }
    const std::string_view text(value);
    double seconds = 0;
    // The parse does not depend on the locale and stops at the first character it cannot use. For
    // "30s" it stops at the s, short of the end, so the default is returned, while "90.5" is taken
    // whole. "inf" does parse, which is why finiteness is tested separately.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(seconds) || seconds < 0 || seconds > longestSeconds) {
        return defaultSeconds;
    }
    return seconds;
}

double seconds() {
    return secondsFrom(std::getenv("VESK_MEASURE_SECONDS"));
}

double cpuTime() {
    rusage usage{};
    // This counts all threads of the process but not its child processes. On failure both samples
    // of a phase may read 0, giving a share of 0.
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    const auto time = [](const timeval& value) {
        // The microseconds become a fraction: 2 s and 500000 µs give 2.5.
        return double(value.tv_sec) + double(value.tv_usec) / 1000000.0;
    };
    return time(usage.ru_utime) + time(usage.ru_stime);
}

double percent(double cpuSeconds, double seconds) {
    // Written as a negation so that a span that is not a number is caught along with zero and
    // negative ones.
    if (!(seconds > 0)) {
        return 0;
    }
    // 1.5 s of processor time in 60 s is 2.5. Several busy threads can push the share above 100,
    // because it is measured against one processor.
    const double share = 100.0 * cpuSeconds / seconds;
    return std::isfinite(share) ? share : 0;
}

std::string logState(std::string_view text) {
    std::vector<std::string> lines = Text::split(text, '\n');
    std::string newest = "none";
    if (!lines.empty()) {
        std::vector<std::string> characters = Text::characters(lines.back());
        // Cut by character rather than by byte, so a multi-byte character is not split. The
        // minimum keeps a short line from being padded with empty entries.
        characters.resize(std::min<std::size_t>(characters.size(), 90));
        newest = Text::joined(characters, "");
    }
    return std::to_string(lines.size()) + " lines, newest: " + newest;
}

std::optional<std::string> logState(const QWidget* window) {
    if (window == nullptr) {
        return std::nullopt;
    }
    // When no text view is found this is null, both casts below give null too, and the result is
    // absent.
    const QWidget* view = firstTextView(window);
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(view)) {
        return logState(plain->toPlainText().toStdString());
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(view)) {
        return logState(rich->toPlainText().toStdString());
    }
    return std::nullopt;
}

std::string phaseLine(const Phase& phase) {
    char numbers[160];
    // A phase named "idle" with 1.5 s in 60 s prints as "measure idle: 2.5% of one processor (1.50
    // s in 60 s)", followed by the visibility when there was a window.
    std::snprintf(numbers, sizeof numbers, ": %.1f%% of one processor (%.2f s in %.0f s)",
                  phase.percent, phase.cpuSeconds, phase.seconds);
    std::string suffix;
    if (phase.windowVisible) {
        suffix = *phase.windowVisible ? ", window visible" : ", window hidden";
    }
    return "measure " + phase.name + numbers + suffix;
}

nlohmann::json file(std::string_view app, const std::vector<Phase>& phases) {
    // JSON has no notation for infinity or not-a-number, and the library would write null; 0 keeps
    // these fields numeric.
    const auto number = [](double value) { return std::isfinite(value) ? value : 0.0; };
    nlohmann::json list = nlohmann::json::array();
    for (const Phase& phase : phases) {
        nlohmann::json object = {{"name", phase.name},
                                 {"seconds", number(phase.seconds)},
                                 {"cpuSeconds", number(phase.cpuSeconds)},
                                 {"percent", number(phase.percent)}};
        if (phase.windowVisible) {
            object["windowVisible"] = *phase.windowVisible;
        }
        if (phase.logAtStart) {
            object["logAtStart"] = *phase.logAtStart;
        }
        if (phase.logAtEnd) {
            object["logAtEnd"] = *phase.logAtEnd;
        }
        list.push_back(std::move(object));
    }
    return {{"app", std::string(app)}, {"phases", std::move(list)}};
}

bool writeFile(const fs::path& folder, const std::vector<Phase>& phases) {
    try {
        // Anything thrown while building or writing the file becomes a plain false, so the
        // script's coroutine can go on to its last steps.
        Files::writeJson(folder / "cpu.json", file(AppInfo::version, phases));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QCoro::Task<> run(QString folder, AppContext& context, Pauses pauses) {
    QDir().mkpath(folder);
    AppModel& model = context.model;
    // A copy of the model's desired state with two fields changed, so that the phases run as
    // though setup were finished and Vesk were meant to run.
    DesiredState shown = model.desired();
    shown.setupDone = true;
    shown.want = DesiredState::Want::running;
    model.showDesired(shown);
    context.defaults.setBool(debugDetailsKey, true);

    std::vector<Phase> phases;
    co_await measure(phases, "idle, no window open", nullptr, pauses.settle);

    // The tab is chosen through the defaults before the window is built, since settingsWindow() is
    // given nothing but the context.
    context.defaults.setValue(settingsTabKey, q(SettingsTabs::rawValue(SettingsTab::general)));
    std::unique_ptr<QWidget> window = phaseWindow(ShotViews::settingsWindow(context), 720, 620);
    co_await measure(phases, "Settings open on General", window.get(), pauses.settle);
    // Destroyed before the next phase, so that a window's timers and painting are not counted
    // against the following situation.
    window.reset();

    window = phaseWindow(ShotViews::logsView(context, false), 900, 560);
    co_await measure(phases, "Logs, All containers, Follow off", window.get(), pauses.settle);
    window.reset();

    context.defaults.setValue(settingsTabKey, q(SettingsTabs::rawValue(SettingsTab::debug)));
    window = phaseWindow(ShotViews::settingsWindow(context), 720, 900);
    co_await measure(phases, "Debug details, Logs on All containers, Follow on", window.get(),
                     pauses.settle);
    co_await takePictures(window.get(), folder, "debug-follow", pauses.picture);

    // Hidden but not destroyed: its log view can still be read at both ends of the phase, which
    // shows whether the text kept changing out of sight.
    window->hide();
    co_await measure(phases, "the same window hidden, Follow still on", window.get(),
                     pauses.settle);
    window->show();
    window->raise();
    window->activateWindow();
    co_await wait(pauses.shownAgain);
    // Printed for comparison with the hidden phase's last log state; it is not stored in a phase,
    // so cpu.json does not contain it.
    const std::optional<std::string> shownAgain = logState(window.get());
    print("measure shown again after the hidden minute: " + shownAgain.value_or("no text view"));
    co_await takePictures(window.get(), folder, "debug-follow-shown-again",
                          pauses.picture);
    window.reset();

    window = phaseWindow(ShotViews::logsView(context, true), 900, 560);
    co_await measure(phases, "Logs window, All containers, Follow on", window.get(),
                     pauses.settle);
    co_await takePictures(window.get(), folder, "logs-follow", pauses.picture);
    window.reset();

    // The same situation as the first phase, so the two figures show whether the windows left any
    // work running behind them.
    co_await measure(phases, "idle again, every window closed", nullptr, pauses.settle);

    // Written once at the end, so a run cut short leaves its printed lines and pictures but no new
    // cpu.json.
    writeFile(fs::path(folder.toStdString()), phases);
    context.defaults.remove(debugDetailsKey);
    context.defaults.remove(settingsTabKey);
}

} // namespace vesk::CPUMeasure
