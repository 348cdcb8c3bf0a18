#pragma once

#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace vesk::WipeLook {

// The mark beside one part of a running wipe.
enum class Mark { done, running, waiting };

// Parts before the one running are done, the running one spins, later ones wait. Before the
// first progress report (nothing running, or a part not in the list) every part waits; a part
// not in the list counts as the first.
Mark mark(bool keepData, std::optional<LinuxWipe::Part> doing, LinuxWipe::Part part);

// The button beside "Close" at the end of a wipe.
struct ReportButton {
    enum class Kind { startVesk, tryAgain, wipeAgain };
    Kind kind;
    QString title;
    bool isDefault; // Return presses it
    bool offWhileBusy;
    bool operator==(const ReportButton&) const = default;
};
ReportButton reportButton(const LinuxWipe::Report& report);

// The remove button: never while an operation runs; else once setup is done, or while anything
// of Vesk's Linux is left on disk to clean up.
bool removeEnabled(bool busy, bool setupDone, bool anythingLeft);

// "Dec 16, 2026 at 9:14 PM"-like: the locale's abbreviated date and short time.
QString savedWhen(double savedAt, const QLocale& locale);

// The sentences about a kept copy.
QString bringBackSentence(const KeptData::Copy& copy, const QString& folder, const QLocale& locale);
QString keptRowText(const KeptData::Copy& copy, const QLocale& locale);
QString keptDeleteMessage(const KeptData::Copy& copy);

} // namespace vesk::WipeLook
