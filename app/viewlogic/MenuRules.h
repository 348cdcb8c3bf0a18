#pragma once

#include "app/model/AppModel.h"
#include "core/host/BootItem.h"
#include "core/host/HostCheck.h"
#include "core/setup/AIAccounts.h"
#include "core/setup/MenuRow.h"
#include "core/supervision/DesiredState.h"
#include "core/supervision/Repair.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What the menu-bar label and the menu window show and choose, as plain functions of a few of the
// model's fields, so that the widgets only apply them.
namespace MenuRules {

// The model's fields the menu reads, copied at one moment.
struct Facts {
    bool setupDone = false;
    DesiredState::Want want = DesiredState::Want::stopped;
    bool busy = false;
    bool headlineOk = false;
    // The stack's setup state is known; `stackDone` is its done flag when it has one.
    bool setupKnown = false;
    std::optional<bool> stackDone;
    bool setupAPIMissing = false;
    AIAccounts accounts;
    Repair repair;
    BootItem::State bootItem = BootItem::State::on;
    bool fileVaultNeedsChange = false;
    std::vector<CheckResult> checks;
    std::optional<std::string> lastError;
    std::string updateNote;
    // A current release is known and guarded.
    bool releaseGuarded = false;
    // The previous release's name, when one is known.
    std::optional<std::string> previousRelease;
    bool coreRunning = false;
};

Facts facts(const AppModel& model);

// What a banner's button does.
enum class BannerAction {
    // Open the setup window, then run the repair.
    repair,
    // The settings window at its General tab.
    settingsGeneral,
    // Open the setup window.
    finishSetup,
    // Run the repair without opening a window.
    tryAgain,
};

struct Banner {
    QString text;
    QString button;
    BannerAction action;
    friend bool operator==(const Banner&, const Banner&) = default;
};

// The one thing that needs the person's attention once Vesk is set up; none before.
std::optional<Banner> banner(const Facts& facts);

// Whether a divider goes above `row` (when it is not the first row).
bool separatorBefore(MenuRow row);

// A button row as it stands now. The address rows and the banner have no title.
struct RowSpec {
    QString title;
    bool enabled = true;
    // A key sequence in portable form ("Ctrl+O"); empty for none.
    QString shortcut;
    QString tooltip;
    friend bool operator==(const RowSpec&, const RowSpec&) = default;
};

RowSpec row(MenuRow row, const Facts& facts);

// Where Open Vesk goes: the setup window while the stack says its own setup is unfinished.
bool openVeskShowsSetup(const Facts& facts);

// The window the label opens when setup needs the person: "setup" or "settings".
QString setupWindow(const Facts& facts);

// Whether a change of the stack's done flag (absent counting as absent) opens the setup window:
// only absent to false, and never in a tool mode.
bool setupChangeOpens(std::optional<bool> before, std::optional<bool> now, bool toolMode);

// The folder that follows the first `flag` among the arguments (the program's path included),
// taken unchanged and made absolute; none when the flag is missing or last.
std::optional<std::filesystem::path> folderAfter(const QStringList& arguments, const QString& flag);

} // namespace MenuRules

// The two tool modes, read from the process arguments on every call.
namespace CPUMeasure {
inline constexpr const char* flag = "--measure-cpu";
std::optional<std::filesystem::path> folder();
} // namespace CPUMeasure

namespace ScreenRenderer {
inline constexpr const char* flag = "--render-screens";
std::optional<std::filesystem::path> folder();
} // namespace ScreenRenderer

} // namespace vesk
