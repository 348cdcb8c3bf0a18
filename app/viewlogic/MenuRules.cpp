/*
 * Turns the app's state into what the menu shows: at most one banner, each row's title and
 * availability, and the window to open. facts() copies the model's fields once, and the banner,
 * row and window rules then read only that copy, so answers drawn from one copy rest on the same
 * state. The remaining functions find the folder that follows a flag in the process arguments,
 * which is how the two tool modes get theirs.
 */
#include "app/viewlogic/MenuRules.h"

#include "core/setup/AppWords.h"

#include <QCoreApplication>

namespace vesk::MenuRules {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
}

} // namespace

// Optional parts of the model are tested before they are followed, so a missing setup, release or
// previous release leaves its fact false or empty.
Facts facts(const AppModel& model) {
    Facts facts;
    facts.setupDone = model.desired().setupDone;
    facts.want = model.desired().want;
    facts.busy = model.busy().has_value();
    facts.headlineOk = model.headline().ok;
    facts.setupKnown = model.setup().has_value();
    // An unknown setup and a known setup without a done flag both leave this empty; setupKnown
    // tells the two apart.
    facts.stackDone = model.setup() ? model.setup()->done : std::nullopt;
    facts.setupAPIMissing = model.setupAPIMissing();
    facts.accounts = model.accounts();
    facts.repair = model.repair();
    facts.bootItem = model.bootItem();
    facts.fileVaultNeedsChange = model.fileVaultNeedsChange();
    facts.checks = model.checks();
    facts.lastError = model.lastError();
    facts.updateNote = model.updateStatus().note;
    facts.releaseGuarded = model.release() && model.release()->isGuarded();
    if (model.previousRelease()) {
        facts.previousRelease = model.previousRelease()->name();
    }
    facts.coreRunning = model.coreRunning();
    return facts;
}

// The order of the tests is the priority, since the first that holds returns. A needed repair
// hides a switched-off boot item, for example, and the last error shows only when nothing above it
// applies.
std::optional<Banner> banner(const Facts& facts) {
    if (!facts.setupDone) {
        return std::nullopt;
    }
    if (facts.repair.which != Repair::Case::none) {
        return Banner{QString::fromStdString(facts.repair.why()),
                      facts.repair.which == Repair::Case::finishSetUp
                          ? QStringLiteral("Finish setting up")
                          : QStringLiteral("Repair"),
                      BannerAction::repair};
    }
    if (facts.bootItem == BootItem::State::switchedOff) {
        return Banner{
            QStringLiteral(
                "Vesk is switched off in System Settings, so it will not start with the Mac."),
            QStringLiteral("Fix…"), BannerAction::settingsGeneral};
    }
    // An optional equals false only when it holds false, so a setup that is known but has no done
    // flag is not called unfinished here. With the setup API missing, accounts that are not ready
    // lead to the same banner.
    const bool stackUnfinished = facts.setupKnown && facts.stackDone == false;
    if (stackUnfinished || (facts.setupAPIMissing && !facts.accounts.ready())) {
        return Banner{QStringLiteral("Vesk's setup is not finished yet."),
                      QStringLiteral("Finish Setup…"), BannerAction::finishSetup};
    }
    if (facts.fileVaultNeedsChange) {
        return Banner{QStringLiteral("FileVault is not as you chose for after a power cut."),
                      QStringLiteral("Fix…"), BannerAction::settingsGeneral};
    }
    for (const CheckResult& check : facts.checks) {
        const bool needsYou =
            check.level == CheckResult::Level::stop || check.level == CheckResult::Level::warn;
        // The first check in list order at stop or warn level wins. The filevault check is passed
        // over because fileVaultNeedsChange drives that banner above, so a filevault warning alone
        // shows nothing here.
        if (needsYou && check.id != "filevault") {
            return Banner{QString::fromStdString(check.title), QStringLiteral("Fix…"),
                          BannerAction::settingsGeneral};
        }
    }
    if (facts.lastError) {
        return Banner{QString::fromStdString(*facts.lastError), QStringLiteral("Try Again"),
                      BannerAction::tryAgain};
    }
    return std::nullopt;
}

bool separatorBefore(MenuRow row) {
    // front() needs debugRows to hold at least one row. Only its first row gets a divider, which
    // keeps the debug rows together as one group.
    return row == MenuRow::banner || row == MenuRow::openVesk || row == MenuRow::quit ||
           row == MenuRow::debugRows.front();
}

// Rows that start an operation are disabled while another one runs. Rows that only open or copy
// something ignore busy.
RowSpec row(MenuRow row, const Facts& facts) {
    const bool idle = !facts.busy;
    const bool wantRunning = facts.want == DesiredState::Want::running;
    switch (static_cast<MenuRow::Value>(row)) {
    case MenuRow::address:
    case MenuRow::network:
    case MenuRow::banner:
        return {};
    case MenuRow::openVesk:
        return {text(AppWords::openVesk), facts.headlineOk, QStringLiteral("Ctrl+O"), {}};
    case MenuRow::stopOrStart:
        // The title follows the wanted state, not what is running now: once running is wanted, the
        // row offers to stop, even if the start has not succeeded.
        return {text(wantRunning ? AppWords::stopVesk : AppWords::startVesk), idle, {}, {}};
    case MenuRow::restart:
        return {text(AppWords::restartVesk), idle && wantRunning, {}, {}};
    case MenuRow::updateNow:
        return {text(AppWords::updateNow),
                idle,
                {},
                facts.updateNote.empty() ? text(AppWords::upToDate)
                                         : QString::fromStdString(facts.updateNote)};
    case MenuRow::settings:
        return {text(AppWords::settings), true, QStringLiteral("Ctrl+,"), {}};
    case MenuRow::logs:
        return {QStringLiteral("Logs…"), true, {}, {}};
    case MenuRow::linuxTerminal:
        return {QStringLiteral("Open Linux Terminal"), true, {}, {}};
    case MenuRow::containerTerminal:
        return {QStringLiteral("Terminal in Vesk's Container"), facts.coreRunning, {}, {}};
    case MenuRow::checkNewerVesk:
        return {QStringLiteral("Check for a Newer Vesk"), idle, {}, {}};
    case MenuRow::applyStack:
        return {QStringLiteral("Apply Vesk's Stack File"), idle && facts.releaseGuarded, {}, {}};
    // Without a previous release the row keeps a general title and is disabled, so the name is
    // read only when there is one.
    case MenuRow::goBack:
        return {facts.previousRelease
                    ? QStringLiteral("Go Back to ") + QString::fromStdString(*facts.previousRelease)
                    : QStringLiteral("Go Back to the Previous Vesk"),
                idle && facts.previousRelease.has_value(),
                {},
                {}};
    case MenuRow::copyLocalAddress:
        return {QStringLiteral("Copy Vesk's Local Address"), true, {}, {}};
    case MenuRow::quit:
        return {QStringLiteral("Quit Vesk for Mac"), true, QStringLiteral("Ctrl+Q"),
                text(AppWords::quitMeans)};
    }
    // Reached only by a value that matches no case; the switch has no default, which lets a
    // compiler warn about a row left out.
    return {};
}

bool openVeskShowsSetup(const Facts& facts) {
    return facts.setupKnown && facts.stackDone == false;
}

// The order matters. An explicit false from the stack leads to setup even when the accounts are
// ready, while ready accounts lead to settings even when the stack's state is unknown. With
// accounts not ready, only a done flag of true gives settings; an unknown state or an absent flag
// gives setup.
QString setupWindow(const Facts& facts) {
    const QString setup = QStringLiteral("setup");
    const QString settings = QStringLiteral("settings");
    if (!facts.setupDone) {
        return setup;
    }
    if (facts.setupKnown && facts.stackDone == false) {
        return setup;
    }
    if (facts.accounts.ready()) {
        return settings;
    }
    if (!facts.setupKnown) {
        return setup;
    }
    if (facts.stackDone == true) {
        return settings;
    }
    return setup;
}

bool setupChangeOpens(std::optional<bool> before, std::optional<bool> now, bool toolMode) {
    // !before tests for an absent flag, not for false. A change from false to false or from true
    // to false therefore opens nothing, and the window does not come back each time an unfinished
    // state is read again.
    return !before && now == false && !toolMode;
}

std::optional<std::filesystem::path> folderAfter(const QStringList& arguments,
                                                 const QString& flag) {
    // Only an argument equal to the whole flag matches, so "--measure-cpu=/tmp/a" is not found,
    // while "--measure-cpu" followed by "/tmp/a" gives /tmp/a.
    const qsizetype at = arguments.indexOf(flag);
    if (at < 0 || at + 1 >= arguments.size()) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path given = arguments[at + 1].toStdString();
    // The overload with an error code reports failure without throwing; the path is then returned
    // as it was given. A relative path is resolved against the current directory at the time of
    // the call, and the folder need not exist.
    std::filesystem::path absolute = std::filesystem::absolute(given, error);
    return error ? given : absolute;
}

} // namespace vesk::MenuRules

namespace vesk {

// Qt fills arguments() from the application object, so that object must exist before this is
// called; without it the list is empty and no folder is found.
std::optional<std::filesystem::path> CPUMeasure::folder() {
    return MenuRules::folderAfter(QCoreApplication::arguments(), QString::fromLatin1(flag));
}

std::optional<std::filesystem::path> ScreenRenderer::folder() {
    return MenuRules::folderAfter(QCoreApplication::arguments(), QString::fromLatin1(flag));
}

} // namespace vesk
