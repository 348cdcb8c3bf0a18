#pragma once

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace vesk {

struct AppContext;

// A tool mode of the app: measures how much processor time the app itself spends in a fixed
// script of situations (idle, the settings window, the logs window following or not, the Debug
// tab shown and hidden, idle again), prints a line per situation and leaves cpu.json and a few
// pictures in a folder. The whole app keeps running around it, the model's look included.
namespace CPUMeasure {

struct Phase {
    std::string name;
    double seconds = 0;
    double cpuSeconds = 0;
    double percent = 0;
    // Absent for a phase without a window.
    std::optional<bool> windowVisible;
    // The log text's state at the start and the end; absent without a text view.
    std::optional<std::string> logAtStart;
    std::optional<std::string> logAtEnd;

    bool operator==(const Phase&) const = default;
};

// How long the script waits besides the measured spans (seconds). Tests shorten them.
struct Pauses {
    double settle = 3;
    double picture = 0.5;
    double shownAgain = 2.5;
};

inline constexpr double defaultSeconds = 60;
// A day: longer spans are taken for a typing slip.
inline constexpr double longestSeconds = 86400;

// The measured span's length from VESK_MEASURE_SECONDS: the whole value must be a number (no
// blanks, no unit); unset, empty, not a number, not finite, negative or longer than a day give 60.
double secondsFrom(const char* value);
// The span for the next phase, read anew from the environment.
double seconds();
// The process's processor time so far (user plus system), in seconds.
double cpuTime();
// The share of one processor; 0 for a span of no length, and never a non-finite number.
double percent(double cpuSeconds, double seconds);

// "N lines, newest: <first 90 characters of the last line>" (or "none") for a log text; empty
// lines do not count.
std::string logState(std::string_view text);
// The same of the first text view in the window's tree, depth first; absent without a window or
// a text view.
std::optional<std::string> logState(const QWidget* window);

// The printed line of a phase.
std::string phaseLine(const Phase& phase);
// The cpu.json object: the app's version and the phases in order; absent values leave their keys
// out.
nlohmann::json file(std::string_view app, const std::vector<Phase>& phases);
// Writes cpu.json into the folder (atomically, pretty, keys sorted). False when it could not.
bool writeFile(const std::filesystem::path& folder, const std::vector<Phase>& phases);

// The script. Never fails: a folder, picture or file that cannot be made is skipped.
QCoro::Task<> run(QString folder, AppContext& context, Pauses pauses = {});

} // namespace CPUMeasure

} // namespace vesk
