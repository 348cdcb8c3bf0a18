/*
 * Works out the marks, buttons and sentences for wiping Vesk's Linux and for the copies kept of
 * it. Nothing here holds state: each function computes its answer from its arguments, so callers
 * ask again when those change. The two kept-copy texts share `savedWhen` and the size wording, and
 * branch on `restoredAt` as the delete message does, so row and message agree.
 */
#include "app/viewlogic/WipeLook.h"

#include "core/setup/SetupWords.h"

#include <QDateTime>

#include <algorithm>

namespace vesk::WipeLook {

namespace {

QString q(const std::string& words) {
    return QString::fromStdString(words);
}

// Gives the zero-based place of a part in the list, or -1 when it is not there. Parts are compared
// by their underlying `Value`.
int position(const std::vector<LinuxWipe::Part>& parts, LinuxWipe::Part part) {
    const auto at = std::find_if(parts.begin(), parts.end(), [part](LinuxWipe::Part p) {
        return LinuxWipe::Part::Value(p) == LinuxWipe::Part::Value(part);
    });
    return at == parts.end() ? -1 : int(at - parts.begin());
}

} // namespace

Mark mark(bool keepData, std::optional<LinuxWipe::Part> doing, LinuxWipe::Part part) {
    const std::vector<LinuxWipe::Part> parts = LinuxWipe::Part::parts(keepData);
    const int now = doing ? position(parts, *doing) : -1;
    // The clamp keeps an unlisted part from getting -1, which would equal `now` before the first
    // progress report and mark it as running.
    const int mine = std::max(position(parts, part), 0);
    // With three parts and the second running, `now` is 1: the part at 0 is done, the one at 1
    // runs and the one at 2 waits.
    if (mine < now) {
        return Mark::done;
    }
    return mine == now ? Mark::running : Mark::waiting;
}

ReportButton reportButton(const LinuxWipe::Report& report) {
    using Kind = ReportButton::Kind;
    if (report.ok()) {
        return {Kind::startVesk,
                QString::fromUtf8(SetupWords::startVesk.data(),
                                  qsizetype(SetupWords::startVesk.size())),
                true, false};
    }
    // Tested after success, so this is a wipe that failed before it removed anything; a failure
    // that did remove something falls through to "Wipe again".
    if (report.nothingRemoved()) {
        return {Kind::tryAgain, QStringLiteral("Try again"), false, false};
    }
    return {Kind::wipeAgain, QStringLiteral("Wipe again"), true, true};
}

bool removeEnabled(bool busy, bool setupDone, bool anythingLeft) {
    return !busy && (setupDone || anythingLeft);
}

QString savedWhen(double savedAt, const QLocale& locale) {
    // `savedAt` counts seconds since the epoch and Qt wants milliseconds, so 1.5 becomes 1500. The
    // result is in the Mac's local time zone.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(savedAt * 1000));
    // The order of month, day and year is fixed; the locale supplies the month's name and the form
    // of the time.
    return locale.toString(when.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QString bringBackSentence(const KeptData::Copy& copy, const QString& folder,
                          const QLocale& locale) {
    return QStringLiteral("A checked copy of your Vesk from ") +
           savedWhen(copy.manifest.savedAt, locale) + QStringLiteral(" is kept on this Mac (") +
           q(LinuxWipe::size(copy.manifest.bytes())) + QStringLiteral(", in ") + folder +
           QStringLiteral("). It holds Vesk's keys.");
}

QString keptRowText(const KeptData::Copy& copy, const QLocale& locale) {
    const QString when = savedWhen(copy.manifest.savedAt, locale);
    const QString size = q(LinuxWipe::size(copy.manifest.bytes()));
    if (copy.manifest.restoredAt) {
        return QStringLiteral("Your Vesk is back from the copy saved ") + when +
               QStringLiteral(". The copy is still on this Mac (") + size +
               QStringLiteral(", it holds Vesk's keys).");
    }
    return QStringLiteral("A copy of a Vesk saved ") + when +
           QStringLiteral(" is kept on this Mac (") + size +
           QStringLiteral(", it holds Vesk's keys).");
}

QString keptDeleteMessage(const KeptData::Copy& copy) {
    if (copy.manifest.restoredAt) {
        return QStringLiteral("Your Vesk runs again from it, so the copy is no longer needed. Its "
                              "database, workspace and keys are deleted from this Mac.");
    }
    return QStringLiteral("That Vesk was never brought back: without this copy it cannot be. Its "
                          "database, workspace and keys are deleted from this Mac.");
}

} // namespace vesk::WipeLook
