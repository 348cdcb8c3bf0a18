/*
 * Checks the decisions behind the menu: the tool-mode folder, which window opens, which banner
 * shows, and the title, state, shortcut and tooltip of the rows. Most rules take one Facts value
 * and return plain data, so a case is only a set of facts and an expected result. The banner and
 * row tests start from the healthy facts of setUp() and let each case change just what it is
 * about. Several rules stop at the first match, so many cases set two facts at once to fix which
 * one wins.
 */
#include "app/viewlogic/MenuRules.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk {
namespace {

using MenuRules::BannerAction;
using MenuRules::Facts;
using Level = CheckResult::Level;

// Only the id, level and title matter to the banner rule's cases, so the other fields stay empty.
CheckResult check(std::string id, Level level, std::string title) {
    return CheckResult{std::move(id), level,        std::move(title), "",
                       std::nullopt,  std::nullopt, std::nullopt,     std::nullopt};
}

// The healthy starting point: set up, wanted running and headline fine. It raises no banner, as
// the "all well" case confirms, so whatever a case reports comes from its own change.
Facts setUp() {
    Facts facts;
    facts.setupDone = true;
    facts.want = DesiredState::Want::running;
    facts.headlineOk = true;
    return facts;
}

TEST(MenuRules, ToolModeFlags) {
    const QString flag = QStringLiteral("--render-screens");
    // A relative folder is resolved against the current directory, so the expected paths are built
    // from the directory the test happens to run in.
    const auto here = std::filesystem::current_path();
    struct Case {
        QStringList arguments;
        std::optional<std::filesystem::path> folder;
    };
    // The first flag with an argument after it decides, and a flag at the very end gives nothing.
    // The next argument is taken as it stands, even when it looks like another flag, as
    // "--measure-cpu" shows.
    const std::vector<Case> cases{
        {{"/app/vesk"}, std::nullopt},
        {{"/app/vesk", "--render-screens"}, std::nullopt},
        {{"/app/vesk", "--render-screens", "/tmp/a", "--render-screens", "/tmp/b"}, "/tmp/a"},
        {{"--render-screens", "shots"}, here / "shots"},
        {{"/app/vesk", "--render-screens", "--measure-cpu"}, here / "--measure-cpu"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuRules::folderAfter(c.arguments, flag), c.folder)
            << c.arguments.join(' ').toStdString();
    }
}

TEST(MenuRules, SetupWindowFirstRuleWins) {
    struct Case {
        bool setupDone;
        bool known;
        std::optional<bool> done;
        AIAccounts accounts;
        const char* window;
    };
    // The first flag alone does not make the accounts complete; here the second one does. The
    // banner test has a set that is complete through the third.
    const AIAccounts ready{true, true, false, false};
    const AIAccounts apiOnly{true, false, false, false};
    // Setup not done comes first, then a stack that says false, which opens setup even with
    // complete accounts. A stack that says true opens settings even with no accounts. Only when
    // the stack gives no answer do the accounts decide.
    const std::vector<Case> cases{
        {false, true, true, ready, "setup"},
        {true, true, false, ready, "setup"},
        {true, false, std::nullopt, ready, "settings"},
        {true, false, std::nullopt, apiOnly, "setup"},
        {true, true, true, {}, "settings"},
        {true, true, std::nullopt, {}, "setup"},
    };
    // The cases have no names, so a failure prints the index, counted from 0.
    for (size_t i = 0; i < cases.size(); ++i) {
        Facts facts;
        facts.setupDone = cases[i].setupDone;
        facts.setupKnown = cases[i].known;
        facts.stackDone = cases[i].done;
        facts.accounts = cases[i].accounts;
        EXPECT_EQ(MenuRules::setupWindow(facts), QString::fromLatin1(cases[i].window)) << i;
    }
}

// Opening happens on the step from no answer to false, and a true third argument holds it back. A
// change from true to false stays quiet, so setup does not pop up again later in a session.
TEST(MenuRules, OnlyAbsentToFalseOpensSetup) {
    using Done = std::optional<bool>;
    EXPECT_TRUE(MenuRules::setupChangeOpens(Done{}, Done{false}, false));
    EXPECT_FALSE(MenuRules::setupChangeOpens(Done{}, Done{false}, true));
    const std::vector<std::pair<Done, Done>> quiet{{Done{}, Done{true}},
                                                   {Done{true}, Done{false}},
                                                   {Done{false}, Done{}},
                                                   {Done{false}, Done{true}}};
    for (const auto& [before, now] : quiet) {
        EXPECT_FALSE(MenuRules::setupChangeOpens(before, now, false));
    }
}

TEST(MenuRules, BannerFirstMatchWins) {
    struct Case {
        const char* name;
        // Each case edits the facts in place, on a fresh copy made in the loop below, so no change
        // leaks into the next case.
        std::function<void(Facts&)> change;
        std::optional<MenuRules::Banner> banner;
    };
    const QString fix = QStringLiteral("Fix…");
    const auto bootText = QStringLiteral(
        "Vesk is switched off in System Settings, so it will not start with the Mac.");
    const std::vector<Case> cases{
        {"all well", [](Facts&) {}, std::nullopt},
        {"nothing before setup",
         [](Facts& f) {
             // Both a last error and a repair are present, yet nothing shows, because setup not
             // being done silences the banner before the other facts are looked at.
             f.setupDone = false;
             f.lastError = "broke";
             f.repair = Repair::finishingSetUp();
         },
         std::nullopt},
        {"repair beats last error",
         [](Facts& f) {
             f.repair = Repair::repairing("The database has stopped.");
             f.lastError = "broke";
         },
         MenuRules::Banner{
             QString::fromStdString(Repair::repairing("The database has stopped.").why()), "Repair",
             BannerAction::repair}},
        {"finish setting up", [](Facts& f) { f.repair = Repair::finishingSetUp(); },
         MenuRules::Banner{QString::fromStdString(Repair::finishingSetUp().why()),
                           "Finish setting up", BannerAction::repair}},
        {"boot item beats FileVault",
         [](Facts& f) {
             f.bootItem = BootItem::State::switchedOff;
             f.fileVaultNeedsChange = true;
         },
         MenuRules::Banner{bootText, fix, BannerAction::settingsGeneral}},
        {"stack setup unfinished",
         [](Facts& f) {
             // Both facts are needed here: the case further down that sets only setupKnown raises
             // nothing, since no answer is not the same as unfinished.
             f.setupKnown = true;
             f.stackDone = false;
         },
         MenuRules::Banner{"Vesk's setup is not finished yet.", "Finish Setup…",
                           BannerAction::finishSetup}},
        {"setup state without done raises none", [](Facts& f) { f.setupKnown = true; },
         std::nullopt},
        {"interface missing, accounts incomplete",
         [](Facts& f) {
             // With the setup interface missing there is no stack answer, so the accounts stand in
             // for it. Incomplete ones give the same banner as an unfinished stack.
             f.setupAPIMissing = true;
             f.accounts = AIAccounts{true, false, false, false};
         },
         MenuRules::Banner{"Vesk's setup is not finished yet.", "Finish Setup…",
                           BannerAction::finishSetup}},
        {"interface missing, accounts complete",
         [](Facts& f) {
             f.setupAPIMissing = true;
             f.accounts = AIAccounts{true, false, true, false};
         },
         std::nullopt},
        {"FileVault", [](Facts& f) { f.fileVaultNeedsChange = true; },
         MenuRules::Banner{"FileVault is not as you chose for after a power cut.", fix,
                           BannerAction::settingsGeneral}},
        {"first warn check in list order wins over a later stop",
         [](Facts& f) {
             // The ok line is skipped by its level and the filevault line by its id, so "Goes to
             // sleep" is the first that counts. The later stop does not outrank it: position in
             // the list decides, not severity.
             f.checks = {check("macos", Level::ok, "macOS"),
                         check("filevault", Level::warn, "FileVault on"),
                         check("sleep", Level::warn, "Goes to sleep"),
                         check("disk", Level::stop, "Disk full")};
         },
         MenuRules::Banner{"Goes to sleep", fix, BannerAction::settingsGeneral}},
        {"the FileVault line and info lines never raise one",
         [](Facts& f) {
             // Even a stop on the filevault check stays out, because FileVault has its own banner,
             // driven by fileVaultNeedsChange.
             f.checks = {check("filevault", Level::stop, "FileVault"),
                         check("power", Level::info, "Power")};
         },
         std::nullopt},
        {"last error", [](Facts& f) { f.lastError = "The Linux machine did not start."; },
         MenuRules::Banner{"The Linux machine did not start.", "Try Again",
                           BannerAction::tryAgain}},
    };
    for (const Case& c : cases) {
        Facts facts = setUp();
        c.change(facts);
        EXPECT_EQ(MenuRules::banner(facts), c.banner) << c.name;
    }
}

TEST(MenuRules, RowsFollowTheModel) {
    using R = MenuRules::RowSpec;
    struct Case {
        const char* name;
        std::function<void(Facts&)> change;
        std::vector<std::pair<MenuRow, R>> rows;
    };
    // A case lists only the rows it has something to say about, and the loop does not check the
    // others. The stop or start title follows what is wanted, not whether Vesk is up: a busy Vesk
    // that is wanted running still reads "Stop Vesk", only greyed out.
    const std::vector<Case> cases{
        {"running and idle",
         [](Facts&) {},
         {{MenuRow::openVesk, R{"Open Vesk", true, "Ctrl+O", ""}},
          {MenuRow::stopOrStart, R{"Stop Vesk", true, "", ""}},
          {MenuRow::restart, R{"Restart Vesk", true, "", ""}},
          {MenuRow::updateNow, R{"Update Now", true, "", "Up to date"}},
          {MenuRow::settings, R{"Settings…", true, "Ctrl+,", ""}},
          {MenuRow::applyStack, R{"Apply Vesk's Stack File", false, "", ""}},
          {MenuRow::goBack, R{"Go Back to the Previous Vesk", false, "", ""}},
          {MenuRow::containerTerminal, R{"Terminal in Vesk's Container", false, "", ""}}}},
        {"wanted running and busy",
         [](Facts& f) {
             // Being busy disables the rows that act on Vesk, but the logs stay open to use. The
             // container terminal does too, because it follows coreRunning and not busy.
             f.busy = true;
             f.headlineOk = false;
             f.releaseGuarded = true;
             f.previousRelease = "2026.11";
             f.coreRunning = true;
         },
         {{MenuRow::openVesk, R{"Open Vesk", false, "Ctrl+O", ""}},
          {MenuRow::stopOrStart, R{"Stop Vesk", false, "", ""}},
          {MenuRow::restart, R{"Restart Vesk", false, "", ""}},
          {MenuRow::checkNewerVesk, R{"Check for a Newer Vesk", false, "", ""}},
          {MenuRow::applyStack, R{"Apply Vesk's Stack File", false, "", ""}},
          {MenuRow::goBack, R{"Go Back to 2026.11", false, "", ""}},
          {MenuRow::containerTerminal, R{"Terminal in Vesk's Container", true, "", ""}},
          {MenuRow::logs, R{"Logs…", true, "", ""}}}},
        {"wanted stopped and idle",
         [](Facts& f) {
             // Idle again, so the guarded release and the known previous one now enable applying
             // the stack file and going back. Restart stays off because Vesk is not wanted
             // running. The update note replaces "Up to date" as the tooltip.
             f.want = DesiredState::Want::stopped;
             f.headlineOk = false;
             f.releaseGuarded = true;
             f.previousRelease = "2026.11";
             f.updateNote = "Vesk 2026.12 is ready.";
         },
         {{MenuRow::openVesk, R{"Open Vesk", false, "Ctrl+O", ""}},
          {MenuRow::stopOrStart, R{"Start Vesk", true, "", ""}},
          {MenuRow::restart, R{"Restart Vesk", false, "", ""}},
          {MenuRow::updateNow, R{"Update Now", true, "", "Vesk 2026.12 is ready."}},
          {MenuRow::applyStack, R{"Apply Vesk's Stack File", true, "", ""}},
          {MenuRow::goBack, R{"Go Back to 2026.11", true, "", ""}},
          {MenuRow::copyLocalAddress, R{"Copy Vesk's Local Address", true, "", ""}}}},
    };
    for (const Case& c : cases) {
        Facts facts = setUp();
        c.change(facts);
        for (const auto& [row, spec] : c.rows) {
            EXPECT_EQ(MenuRules::row(row, facts), spec) << c.name << ": " << row.rawValue();
        }
    }
    // Default facts are enough to get the quit row's texts. The fields are compared one by one
    // because only the start of the tooltip is fixed here.
    const R quit = MenuRules::row(MenuRow::quit, Facts{});
    EXPECT_EQ(quit.title, "Quit Vesk for Mac");
    EXPECT_EQ(quit.shortcut, "Ctrl+Q");
    EXPECT_TRUE(quit.tooltip.startsWith("Vesk for Mac is not Vesk itself"));
}

TEST(MenuRules, DividersAndOpenVesk) {
    // Collecting the rows in allCases order checks two things at once: that these four have a
    // divider before them, and that no other row does.
    std::vector<MenuRow> divided;
    for (MenuRow row : MenuRow::allCases) {
        if (MenuRules::separatorBefore(row)) {
            divided.push_back(row);
        }
    }
    EXPECT_EQ(divided, (std::vector<MenuRow>{MenuRow::banner, MenuRow::openVesk, MenuRow::logs,
                                             MenuRow::quit}));

    // Opening Vesk leads to setup only once the stack has said false. A known setup without an
    // answer still opens Vesk.
    Facts facts = setUp();
    EXPECT_FALSE(MenuRules::openVeskShowsSetup(facts));
    facts.setupKnown = true;
    EXPECT_FALSE(MenuRules::openVeskShowsSetup(facts));
    facts.stackDone = false;
    EXPECT_TRUE(MenuRules::openVeskShowsSetup(facts));
}

} // namespace
} // namespace vesk
