#pragma once

#include "core/foundation/Command.h"
#include "core/supervision/Snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

// One log the logs view can show: `id` goes to the model's log operations, `name` to the picker.
struct LogSource {
    QString id;
    QString name;

    friend bool operator==(const LogSource&, const LogSource&) = default;
};

// What the logs view offers and how its console keeps its text.
namespace LogsRules {

// A text longer than this (UTF-16 units) is cut down to `consoleKeep`.
inline constexpr qsizetype consoleLimit = 400000;
inline constexpr qsizetype consoleKeep = 300000;
// The stream keeps at most this much output between two takes.
inline constexpr size_t streamLimit = 524288;
// How far from the end (points) the person may scroll and still have the console follow.
inline constexpr double followSlack = 40;

struct Sources {
    QList<LogSource> list;
    // Services whose names are not plain: they would become a command's argument, so they are
    // not offered.
    QStringList leftOut;
};

// "All containers", one entry per service of the snapshot in its order, the start-at-boot
// daemon and the app.
Sources sources(const Snapshot& snapshot);

// Only a single container restarts, and only while no other operation runs.
bool canRestart(const QString& source, bool busy);

// The follow command again, starting at the end: the value after the first "--tail" and after
// the first "-n" becomes "0", so the new follower repeats no line.
Command fromTheEnd(Command command);

// What `show` keeps of a text: all of it up to the limit, else its last `consoleKeep` units
// (one more when the cut would split a surrogate pair).
QString keptForShow(const QString& text);

// Where an appended-to text of `length` units is cut: 0 (no cut) up to the limit; else just past
// the first line feed at or after the plain cut point when there is one, else that point.
// `lineFeedFrom(position)` gives the first line feed's position at or after `position`, or -1.
template <typename Find> qsizetype appendCut(qsizetype length, Find lineFeedFrom) {
    if (length <= consoleLimit) {
        return 0;
    }
    const qsizetype cut = length - consoleKeep;
    const qsizetype lineFeed = lineFeedFrom(cut);
    return lineFeed >= 0 ? lineFeed + 1 : cut;
}

inline bool followsEnd(double pointsFromEnd) {
    return pointsFromEnd <= followSlack;
}

} // namespace LogsRules

} // namespace vesk
