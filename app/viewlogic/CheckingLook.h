#pragma once

#include "core/host/HostCheck.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk {

// What the checking page shows for the host checks, how many lines have ticked in and what the
// person opened: its lines in a fixed order, its title, the card's rows and its Continue button.
namespace CheckingLook {

// The lines by check id, in the order the card lists them.
inline constexpr std::array<std::string_view, 9> order{"macos", "chip", "virt",  "memory", "disk",
                                                       "place", "user", "power", "sleep"};
// The waiting lines the card shows before any result exists.
inline constexpr std::array<std::string_view, 5> shownBeforeResults{"macos", "memory", "disk",
                                                                    "power", "sleep"};
// The time between two lines ticking in.
inline constexpr int tickGapMs = 280;

// The name a waiting line shows for a check id; none for an id the table lacks.
std::optional<QString> waitingName(std::string_view id);

// For each id of the order, the first result with that id; ids without a result give no line,
// and results with other ids are never lines.
std::vector<CheckResult> lines(const std::vector<CheckResult>& checks);
// Ok or info.
bool fine(const CheckResult& check);
// Results exist and every line has ticked in.
bool done(const std::vector<CheckResult>& checks, int ticked);
QString title(const std::vector<CheckResult>& checks, int ticked);

// One row of the card: a waiting line, the summary of the fine lines, or a line by its position
// in lines().
struct Row {
    enum class Kind { waiting, summary, line };
    Kind kind = Kind::waiting;
    // The waiting line's name, or the summary's words.
    QString text;
    int line = -1;

    friend bool operator==(const Row&, const Row&) = default;
};
std::vector<Row> rows(const std::vector<CheckResult>& checks, int ticked, bool showFine);

// Only a warning about starting after a power failure or staying awake has "Fix It for Me".
bool hasFix(const CheckResult& check);
// What one fix changes: taken from all results, not only the pressed line.
struct FixTargets {
    bool power = false;
    bool sleep = false;
    friend bool operator==(const FixTargets&, const FixTargets&) = default;
};
FixTargets fixTargets(const std::vector<CheckResult>& checks);

// Continue is the amber default only while no guide is open and FileVault matches the choice;
// it is enabled once every line is in and nothing stops the install.
struct Continue {
    bool enabled = false;
    bool amber = false;
    friend bool operator==(const Continue&, const Continue&) = default;
};
Continue continueButton(const std::vector<CheckResult>& checks, int ticked, bool guideOpen,
                        bool fileVaultNeedsChange);

// How a tick-in starts: no results shows none; lines already shown stay and any new ones show at
// once; otherwise the lines are revealed one by one from none.
struct TickStart {
    int ticked = 0;
    bool reveal = false;
    friend bool operator==(const TickStart&, const TickStart&) = default;
};
TickStart tickStart(bool anyResults, int ticked, int lineCount);

} // namespace CheckingLook

} // namespace vesk
