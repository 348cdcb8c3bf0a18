/*
 * Tests the lines HostCheck::run makes from a HostFacts value, and the answer canContinue draws
 * from their levels. A typical test copies the facts of a Mac that passes, changes one or two of
 * them, runs the check and compares one line, found by its id. Lines come in a fixed order, and
 * the power and sleep lines drop out when their facts are unknown, so a missing line is an
 * expected result too. The sleep line has the most branches and is mostly tested through
 * sleepCheck directly. One test feeds captured command output through the parsers first, to show
 * that parsed facts and checks fit together.
 */
#include "core/host/HostCheck.h"

#include "tests/core/host/HostSamples.h"

#include "tests/support/SoundMac.h"

#include <gtest/gtest.h>

#include <functional>

namespace vesk {
namespace {

using Level = CheckResult::Level;
using HostCheck::gib;

// clang-format off
const std::string fileVaultSentence = "With FileVault on, your Mac asks for its password when it starts again after a power cut, so Vesk waits until someone types it. With FileVault off, Vesk starts again by itself.";
// Has no full stop because it is spliced into the middle or end of longer sentences below.
const std::string batteryPath = "System Settings > Battery > Options > Prevent automatic sleeping on power adapter when the display is off";
// Expected only when the adapter side is known not to sleep; otherwise the advice must also name
// the setting to turn on.
const std::string keepPluggedIn = "Vesk stops answering while the Mac sleeps. Plugged in to the power adapter, it stays awake: keep it plugged in.";
// clang-format on

// A Mac that passes every check.
HostFacts goodDesktop() {
    // Returned by value, so a test may change its copy freely. The titles expected in the first
    // test (macOS 15.1, 16 GB, 100 GB free, anna) depend on these facts, so a change to soundMac
    // shows up there.
    HostFacts facts = test::soundMac();
    return facts;
}

// Fills four fields and leaves the others of CheckResult at their defaults. With no fix given, the
// expected fix is empty, so a check that starts to add advice to a plain ok line fails the
// comparison.
CheckResult result(std::string id, Level level, std::string title, std::string fix = {}) {
    CheckResult expected;
    expected.id = std::move(id);
    expected.level = level;
    expected.title = std::move(title);
    expected.fix = std::move(fix);
    return expected;
}

// Returns a copy of the first match, so it can be called on the temporary list that run returns.
// An absent line gives nullopt, which lets a test state that a line must not be there.
std::optional<CheckResult> lineOf(const std::vector<CheckResult>& checks, const std::string& id) {
    for (const CheckResult& check : checks) {
        if (check.id == id) {
            return check;
        }
    }
    return std::nullopt;
}

// Keeps order and duplicates, so comparing the result checks which lines appear and in what
// sequence.
std::vector<std::string> idsOf(const std::vector<CheckResult>& checks) {
    std::vector<std::string> ids;
    for (const CheckResult& check : checks) {
        ids.push_back(check.id);
    }
    return ids;
}

// Fixes the full list for a desktop where each fact is known. The FileVault line is info and
// carries its explanation even when FileVault is off, since neither state is a fault.
TEST(HostCheck, AGoodDesktopGetsTenOkAndInfoLinesInOrder) {
    std::vector<CheckResult> checks = HostCheck::run(goodDesktop());
    std::vector<CheckResult> expected = {
        result("macos", Level::ok, "macOS 15.1"),
        result("chip", Level::ok, "Apple silicon"),
        result("virt", Level::ok, "Can run Vesk's own space"),
        result("memory", Level::ok, "16 GB of memory (Vesk needs at least 8 GB)"),
        result("disk", Level::ok, "100 GB free on the disk"),
        result("place", Level::ok, "In the Applications folder"),
        result("user", Level::ok, "Runs as anna"),
        result("filevault", Level::info,
               "FileVault is off: after a power cut, Vesk starts again by itself",
               fileVaultSentence),
        result("power", Level::ok, "Switches itself on after a power cut"),
        result("sleep", Level::ok, "The Mac does not go to sleep"),
    };
    // Comparing whole vectors also catches an extra, missing or moved line, which the single-line
    // lookups in the later tests would not.
    EXPECT_EQ(checks, expected);
    // The list holds an info line, so this also shows that info does not hold the user back.
    EXPECT_TRUE(HostCheck::canContinue(checks));
}

// Starts from a Mac without any stop line, so the case's own line alone decides canContinue.
// Memory is judged by bytes but shown rounded to the nearest GB: 7.5 GiB prints as 8 and still
// stops, one byte less prints as 7, and 16.6 GiB prints as 17. Free disk is shown rounded down:
// 39.9 GiB prints as 39 and stops, 41 GiB less one byte prints as 40 and passes. So the printed
// disk figure cannot reach 40 while the check fails.
TEST(HostCheck, EachLineFollowsItsFacts) {
    struct Case {
        // Printed when an expectation fails, because the loop would otherwise not tell which row
        // it was on.
        const char* name;
        // Edits the facts in place. Some rows need two edits, as the settings pane is called
        // Energy Saver on macOS 14 and Energy on 15, so that row changes both the restart setting
        // and the version.
        std::function<void(HostFacts&)> change;
        // Does double duty: its id picks the line to look up, and its level tells whether
        // canContinue must be false.
        CheckResult expected;
    };
    // clang-format off
    const Case cases[] = {
        {"macOS 13 on Intel", [](HostFacts& f) { f.macOSMajor = 13; f.appleSilicon = false; },
         result("macos", Level::stop, "macOS 13 is too old", std::string(HostCheck::intelTooOld))},
        {"macOS 13 on Apple silicon", [](HostFacts& f) { f.macOSMajor = 13; },
         result("macos", Level::stop, "macOS 13 is too old", "Vesk for Mac needs macOS 14 (Sonoma) or later.")},
        {"macOS 14.0", [](HostFacts& f) { f.macOSMajor = 14; f.macOSMinor = 0; },
         result("macos", Level::ok, "macOS 14.0")},
        {"Intel chip", [](HostFacts& f) { f.appleSilicon = false; }, result("chip", Level::ok, "Intel chip")},
        {"no virtualization", [](HostFacts& f) { f.virtualizationAvailable = false; },
         result("virt", Level::stop, "This Mac cannot run Vesk's own space", "macOS reports that virtualization is not available. If this Mac is itself a virtual machine, run Vesk for Mac on the real Mac instead.")},
        {"exactly 8 GiB", [](HostFacts& f) { f.memoryBytes = 8 * gib; },
         result("memory", Level::ok, "8 GB of memory (Vesk needs at least 8 GB)")},
        {"a byte under 8 GiB rounds to 8", [](HostFacts& f) { f.memoryBytes = 8 * gib - 1; },
         result("memory", Level::stop, "8 GB of memory: Vesk needs at least 8 GB", "Vesk needs a Mac with at least 8 GB of memory.")},
        {"7.5 GiB rounds up", [](HostFacts& f) { f.memoryBytes = 7 * gib + gib / 2; },
         result("memory", Level::stop, "8 GB of memory: Vesk needs at least 8 GB", "Vesk needs a Mac with at least 8 GB of memory.")},
        {"just under 7.5 GiB rounds down", [](HostFacts& f) { f.memoryBytes = 7 * gib + gib / 2 - 1; },
         result("memory", Level::stop, "7 GB of memory: Vesk needs at least 8 GB", "Vesk needs a Mac with at least 8 GB of memory.")},
        {"no memory known", [](HostFacts& f) { f.memoryBytes = 0; },
         result("memory", Level::stop, "0 GB of memory: Vesk needs at least 8 GB", "Vesk needs a Mac with at least 8 GB of memory.")},
        {"16.6 GiB rounds up", [](HostFacts& f) { f.memoryBytes = 16 * gib + gib * 6 / 10; },
         result("memory", Level::ok, "17 GB of memory (Vesk needs at least 8 GB)")},
        {"39.9 GiB free", [](HostFacts& f) { f.freeDiskBytes = 40 * gib - gib / 10; },
         result("disk", Level::stop, "Only 39 GB free on the disk", "Free at least 40 GB, then check again.")},
        {"exactly 40 GiB free", [](HostFacts& f) { f.freeDiskBytes = 40 * gib; },
         result("disk", Level::ok, "40 GB free on the disk")},
        {"40.9 GiB free rounds down", [](HostFacts& f) { f.freeDiskBytes = 41 * gib - 1; },
         result("disk", Level::ok, "40 GB free on the disk")},
        {"/Applications without the slash", [](HostFacts& f) { f.appPath = "/Applications"; },
         result("place", Level::stop, "Vesk for Mac is not in Applications", "Drag Vesk for Mac into the Applications folder and open it from there. The part that starts Vesk when the Mac starts runs from that copy.")},
        {"a copy in Downloads", [](HostFacts& f) { f.appPath = "/Users/anna/Downloads/Vesk for Mac.app"; },
         result("place", Level::stop, "Vesk for Mac is not in Applications", "Drag Vesk for Mac into the Applications folder and open it from there. The part that starts Vesk when the Mac starts runs from that copy.")},
        {"a look-alike folder", [](HostFacts& f) { f.appPath = "/ApplicationsOld/Vesk for Mac.app"; },
         result("place", Level::stop, "Vesk for Mac is not in Applications", "Drag Vesk for Mac into the Applications folder and open it from there. The part that starts Vesk when the Mac starts runs from that copy.")},
        {"root", [](HostFacts& f) { f.userName = "root"; },
         result("user", Level::stop, "Cannot run as the user root", "Open Vesk for Mac while signed in as an ordinary user, not as root.")},
        {"a name with a blank", [](HostFacts& f) { f.userName = "anna b"; },
         result("user", Level::stop, "Cannot run as the user anna b", "Open Vesk for Mac while signed in as an ordinary user, not as root.")},
        {"a dotted name", [](HostFacts& f) { f.userName = "anna.b-c_1"; }, result("user", Level::ok, "Runs as anna.b-c_1")},
        {"FileVault unknown", [](HostFacts& f) { f.fileVaultOn.reset(); },
         result("filevault", Level::info, "Could not tell whether FileVault is on", fileVaultSentence)},
        {"FileVault on", [](HostFacts& f) { f.fileVaultOn = true; },
         result("filevault", Level::info, "FileVault is on: after a power cut, Vesk waits for the Mac's password", fileVaultSentence)},
        {"stays off on macOS 15", [](HostFacts& f) { f.restartsAfterPowerFailure = false; },
         result("power", Level::warn, "The Mac stays off after a power cut", "Turn on System Settings > Energy > Start up automatically after a power failure. Without it the Mac does not switch itself on at all after a power cut. Or type this in Terminal: sudo pmset -a autorestart 1")},
        {"stays off on macOS 14", [](HostFacts& f) { f.restartsAfterPowerFailure = false; f.macOSMajor = 14; },
         result("power", Level::warn, "The Mac stays off after a power cut", "Turn on System Settings > Energy Saver > Start up automatically after a power failure. Without it the Mac does not switch itself on at all after a power cut. Or type this in Terminal: sudo pmset -a autorestart 1")},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Built anew for each row, so that one row's change cannot leak into the next.
        HostFacts facts = goodDesktop();
        c.change(facts);
        std::vector<CheckResult> checks = HostCheck::run(facts);
        // If run leaves the line out, lineOf gives nullopt, which differs from the expected line,
        // so the row fails instead of being skipped.
        EXPECT_EQ(lineOf(checks, c.expected.id), c.expected) << c.name;
        // Only stop blocks. The two power rows are warnings and must still let the user go on.
        EXPECT_EQ(HostCheck::canContinue(checks), c.expected.level != Level::stop) << c.name;
    }
}

// The power line needs a known restart setting and no sign of a battery. Either sign is enough to
// drop it: the laptop flag, or a battery in the sleep facts. In the last row the setting is known
// and the flag says not a laptop, yet the reported battery alone removes the line.
TEST(HostCheck, PowerLineOnlyForADesktopWhoseSettingIsKnown) {
    struct Case {
        const char* name;
        std::optional<bool> isLaptop;
        bool hasBattery;
        std::optional<bool> restarts;
    };
    // The first two rows leave out only the setting, with no battery reported. The other three
    // know the setting and differ in how the battery shows.
    const Case cases[] = {
        {"desktop, setting unknown", false, false, std::nullopt},
        {"unknown kind, setting unknown", std::nullopt, false, std::nullopt},
        {"laptop that stays off", true, false, false},
        {"laptop kind unknown, battery reported", std::nullopt, true, false},
        {"not called a laptop, battery reported", false, true, true},
    };
    for (const Case& c : cases) {
        HostFacts facts = goodDesktop();
        facts.isLaptop = c.isLaptop;
        facts.sleep.hasBattery = c.hasBattery;
        facts.restartsAfterPowerFailure = c.restarts;
        std::vector<CheckResult> checks = HostCheck::run(facts);
        EXPECT_EQ(lineOf(checks, "power"), std::nullopt) << c.name;
        // At most nine, not exactly nine: ten lines less the power line, while the sleep line may
        // drop out as well once a battery is reported and its settings are unknown.
        EXPECT_LE(checks.size(), 9u) << c.name;
    }
    // An unknown kind with no battery counts as a desktop.
    HostFacts facts = goodDesktop();
    // The restart setting stays known from the good desktop, so only the missing kind could remove
    // the line here.
    facts.isLaptop.reset();
    EXPECT_NE(lineOf(HostCheck::run(facts), "power"), std::nullopt);
}

// The cases pin an order of decisions. Disabled sleep wins over everything. Next the source in use
// is judged by its own minutes, or by the minutes in force when its own are unknown. Zero means it
// does not sleep, and that outranks a holder. After that an app holding the Mac awake gives an ok
// line, then positive minutes give a warning, and unknown minutes give no line. For example, on
// the adapter with 10 minutes set and 0 in force, the 10 is used and the line warns.
TEST(HostCheck, SleepLineDecisions) {
    // Advice for a laptop that is already on the adapter, so it names only the setting and does
    // not ask for the Mac to be plugged in.
    const std::string turnOnBattery =
        "Vesk stops answering while the Mac sleeps. Turn on " + batteryPath + ".";
    // Used for a desktop, and for a laptop whose battery side does not sleep; a laptop on the
    // adapter gets the next wording instead.
    const CheckResult doesNotSleep = result("sleep", Level::ok, "The Mac does not go to sleep");
    // Limited to the adapter on purpose, since the same laptop may still sleep on battery.
    const CheckResult staysAwake = result("sleep", Level::ok, "Stays awake on the power adapter");
    // An ok line that nevertheless carries text in fix: the names of the holders, joined by a
    // comma and a blank when there are several. It is ok only for as long as that app holds on.
    const CheckResult heldByOne = result("sleep", Level::ok, "Kept awake by another app for now",
                                         "Kept awake by: Amphetamine");

    struct Case {
        const char* name;
        // Passed straight to sleepCheck, so a row shows the facts that lead to its result.
        SleepFacts sleep;
        // Changes only the name of the settings pane in the desktop advice: Energy Saver for 14,
        // Energy for 15.
        int macOSMajor;
        // Nullopt means that no sleep line may be made, as when the minutes are unknown and nobody
        // holds the Mac awake.
        std::optional<CheckResult> expected;
    };
    // Starts from default facts, so what a row does not set stays unknown. Without a battery set,
    // the facts describe a desktop.
    auto facts = [](std::function<void(SleepFacts&)> change) {
        SleepFacts sleep;
        change(sleep);
        return sleep;
    };
    // Sets the battery fields first and then applies the row's own change. The inner lambda refers
    // to the parameters by reference, which works because facts calls it before laptop returns.
    auto laptop = [&](bool onBattery, std::function<void(SleepFacts&)> change) {
        return facts([&](SleepFacts& s) {
            s.hasBattery = true;
            s.onBattery = onBattery;
            change(s);
        });
    };
    // Replaces the whole holder list with one name. Rows either pass it on directly or call it
    // after setting their minutes.
    auto held = [](SleepFacts& s) { s.heldAwakeBy = {"Amphetamine"}; };

    // clang-format off
    const Case cases[] = {
        {"sleep disabled wins", laptop(true, [](SleepFacts& s) { s.sleepDisabled = true; s.batterySleepMinutes = 5; }), 15, doesNotSleep},
        {"battery 1 minute, adapter kept awake", laptop(true, [](SleepFacts& s) { s.batterySleepMinutes = 1; s.acKeptAwake = true; }), 15,
         result("sleep", Level::warn, "On battery, the Mac goes to sleep after 1 minute", keepPluggedIn)},
        {"battery 10 minutes, adapter never sleeps", laptop(true, [](SleepFacts& s) { s.batterySleepMinutes = 10; s.acSleepMinutes = 0; }), 15,
         result("sleep", Level::warn, "On battery, the Mac goes to sleep after 10 minutes", keepPluggedIn)},
        {"battery 10 minutes, adapter sleeps too", laptop(true, [](SleepFacts& s) { s.batterySleepMinutes = 10; s.acSleepMinutes = 5; }), 15,
         result("sleep", Level::warn, "On battery, the Mac goes to sleep after 10 minutes", "Vesk stops answering while the Mac sleeps. Plug it in to the power adapter, and turn on " + batteryPath + ".")},
        {"battery minutes from the settings in force", laptop(true, [](SleepFacts& s) { s.currentSleepMinutes = 0; }), 15, doesNotSleep},
        {"battery settings unknown", laptop(true, [](SleepFacts&) {}), 15, std::nullopt},
        {"battery settings unknown, held", laptop(true, held), 15, heldByOne},
        {"battery sleeps, held", laptop(true, [&](SleepFacts& s) { s.batterySleepMinutes = 10; held(s); }), 15, heldByOne},
        {"battery never sleeps, held", laptop(true, [&](SleepFacts& s) { s.batterySleepMinutes = 0; held(s); }), 15, doesNotSleep},
        {"adapter kept awake", laptop(false, [](SleepFacts& s) { s.acKeptAwake = true; s.acSleepMinutes = 10; }), 15, staysAwake},
        {"adapter 10 minutes, held", laptop(false, [&](SleepFacts& s) { s.acSleepMinutes = 10; held(s); }), 15, heldByOne},
        {"adapter never sleeps, held", laptop(false, [&](SleepFacts& s) { s.acSleepMinutes = 0; held(s); }), 15, staysAwake},
        {"adapter unknown, in force 0", laptop(false, [](SleepFacts& s) { s.currentSleepMinutes = 0; }), 15, staysAwake},
        {"adapter 10 minutes", laptop(false, [](SleepFacts& s) { s.acSleepMinutes = 10; s.currentSleepMinutes = 0; }), 15,
         result("sleep", Level::warn, "The Mac goes to sleep after 10 minutes, even on the power adapter", turnOnBattery)},
        {"adapter unknown", laptop(false, [](SleepFacts&) {}), 15, std::nullopt},
        {"desktop on macOS 15", facts([](SleepFacts& s) { s.acSleepMinutes = 10; }), 15,
         result("sleep", Level::warn, "The Mac goes to sleep after 10 minutes", "Vesk stops answering while the Mac sleeps. Turn on System Settings > Energy > Prevent automatic sleeping when the display is off.")},
        {"desktop on macOS 14", facts([](SleepFacts& s) { s.acSleepMinutes = 10; }), 14,
         result("sleep", Level::warn, "The Mac goes to sleep after 10 minutes", "Vesk stops answering while the Mac sleeps. Turn on System Settings > Energy Saver > Prevent automatic sleeping when the display is off.")},
        {"desktop, 1 minute in force", facts([](SleepFacts& s) { s.currentSleepMinutes = 1; }), 15,
         result("sleep", Level::warn, "The Mac goes to sleep after 1 minute", "Vesk stops answering while the Mac sleeps. Turn on System Settings > Energy > Prevent automatic sleeping when the display is off.")},
        {"desktop never sleeps", facts([](SleepFacts& s) { s.acSleepMinutes = 0; s.currentSleepMinutes = 10; }), 15, doesNotSleep},
        {"desktop unknown", facts([](SleepFacts&) {}), 15, std::nullopt},
        {"desktop unknown, two holders", facts([](SleepFacts& s) { s.heldAwakeBy = {"sharingd", "Amphetamine"}; }), 15,
         result("sleep", Level::ok, "Kept awake by another app for now", "Kept awake by: sharingd, Amphetamine")},
        {"desktop battery-only settings are not used", facts([](SleepFacts& s) { s.batterySleepMinutes = 3; }), 15, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Compares optionals, so a line where none is expected fails just as a wrong line does.
        EXPECT_EQ(HostCheck::sleepCheck(c.sleep, c.macOSMajor), c.expected) << c.name;
    }
}

// run must treat the laptop flag as a battery even when the sleep facts report none. The title
// shows it: a desktop with the same 10 minutes would get the wording without the power adapter.
TEST(HostCheck, ALaptopFlagGivesTheSleepCheckABattery) {
    HostFacts facts = goodDesktop();
    facts.isLaptop = true;
    // Drops the sleep facts of the good desktop, so hasBattery is unset and nothing but the flag
    // can lead to the laptop wording.
    facts.sleep = SleepFacts{};
    facts.sleep.acSleepMinutes = 10;
    std::vector<CheckResult> checks = HostCheck::run(facts);
    // Nine is the full ten without the power line, which a laptop does not get. The assertion ends
    // the test on a mismatch, before back() could be called on an empty list.
    ASSERT_EQ(checks.size(), 9u);
    EXPECT_EQ(checks.back().title,
              "The Mac goes to sleep after 10 minutes, even on the power adapter");
}

// Runs the parsers and the check in a row, as a guard against parsed facts that the check would
// read in another sense.
TEST(HostCheck, FactsReadFromALaptopOnBattery) {
    HostFacts facts = goodDesktop();
    const std::string batt = test::hostSample("pmset-batt-on-battery.txt");
    facts.isLaptop = HostCheck::isLaptop(batt, test::hostSample("ioreg-smartbattery-laptop.txt"));
    // The laptop sample has no autorestart line, so the setting stays unknown, which alone would
    // already remove the power line.
    facts.restartsAfterPowerFailure =
        HostCheck::parsePmset(test::hostSample("pmset-g-laptop.txt")).autorestart;
    facts.fileVaultOn = HostCheck::parseFileVault(test::hostSample("fdesetup-on.txt"));
    // The arguments are settings per power source, power source in use, assertions, settings in
    // force. They are plain strings, so the compiler would not notice two of them swapped.
    facts.sleep = HostCheck::parseSleep(test::hostSample("pmset-custom-laptop.txt"), batt,
                                        test::hostSample("pmset-assertions-timeout.txt"),
                                        test::hostSample("pmset-g-laptop.txt"));

    std::vector<CheckResult> checks = HostCheck::run(facts);
    EXPECT_EQ(idsOf(checks), (std::vector<std::string>{"macos", "chip", "virt", "memory", "disk",
                                                       "place", "user", "filevault", "sleep"}));
    // The samples give 1 minute on battery, 0 on the adapter and 0 in force. The battery's own
    // minute wins over the 0 in force, so the line warns, and because the adapter does not sleep
    // the advice is just to keep it plugged in.
    EXPECT_EQ(checks.back(),
              result("sleep", Level::warn, "On battery, the Mac goes to sleep after 1 minute",
                     keepPluggedIn));
    EXPECT_TRUE(HostCheck::canContinue(checks));
}

// Default facts must still give a usable list. Power and sleep are left out because nothing is
// known of them, FileVault says that it could not tell, and eight lines remain.
TEST(HostCheck, FactsWithNothingKnownStopWithoutThrowing) {
    std::vector<CheckResult> checks;
    // The list is declared outside the macro so that the result can be used after it.
    ASSERT_NO_THROW(checks = HostCheck::run(HostFacts{}));
    EXPECT_EQ(idsOf(checks), (std::vector<std::string>{"macos", "chip", "virt", "memory", "disk",
                                                       "place", "user", "filevault"}));
    // The name is added to the title as it is, so a name that was not read leaves the title ending
    // in a blank.
    EXPECT_EQ(lineOf(checks, "user"),
              result("user", Level::stop, "Cannot run as the user ",
                     "Open Vesk for Mac while signed in as an ordinary user, not as root."));
    EXPECT_EQ(lineOf(checks, "filevault")->title, "Could not tell whether FileVault is on");
    for (const CheckResult& check : checks) {
        // run leaves these four unset here; a value in one of them would make the whole condition
        // true.
        EXPECT_FALSE(check.actionTitle || check.actionURL || check.moreTitle || check.more);
        if (check.level == Level::ok) {
            // Holds for these lines only because no sleep line is present: the ok line for a Mac
            // held awake does put text in fix.
            EXPECT_EQ(check.fix, "") << check.id;
        }
    }
    EXPECT_FALSE(HostCheck::canContinue(checks));
}

// Looks at levels alone, so the helper gives its lines the same id and title.
TEST(HostCheck, CanContinueUnlessALineStops) {
    auto with = [](std::vector<Level> levels) {
        std::vector<CheckResult> checks;
        for (Level level : levels) {
            checks.push_back(result("x", level, "t"));
        }
        return checks;
    };
    // An empty list has no line that stops, so the answer is yes; a caller must not take it as
    // proof that checks were run.
    EXPECT_TRUE(HostCheck::canContinue({}));
    EXPECT_TRUE(HostCheck::canContinue(with({Level::warn, Level::info, Level::ok})));
    // The stop sits in the middle, so looking only at the first or last line would give the wrong
    // answer.
    EXPECT_FALSE(HostCheck::canContinue(with({Level::ok, Level::stop, Level::warn})));
}

// Turning a level into text and back must give the same level. The texts are matched exactly,
// including case, and an unknown text gives nullopt instead of a default level.
TEST(HostCheck, LevelsHaveTextForms) {
    for (Level level : {Level::ok, Level::info, Level::warn, Level::stop}) {
        EXPECT_EQ(CheckResult::levelFromRawValue(CheckResult::rawValue(level)), level);
    }
    EXPECT_EQ(CheckResult::rawValue(Level::warn), "warn");
    EXPECT_EQ(CheckResult::levelFromRawValue("Stop"), std::nullopt);
    EXPECT_EQ(CheckResult::levelFromRawValue("error"), std::nullopt);
    // macOS opens this scheme in System Settings, so the string must match to the letter to reach
    // the right page.
    EXPECT_EQ(HostCheck::sharingSettingsURL,
              "x-apple.systempreferences:com.apple.preferences.sharing?Services_RemoteLogin");
}

} // namespace
} // namespace vesk
