/*
 * Tests the parsers that turn the text printed by macOS command line tools into facts about the
 * Mac. Small parsers such as keyValue and heldAwake are tested alone, and parseSleep is tested on
 * the combined text of four sources. The shared rule is that text which cannot be read gives an
 * absent value, kept apart from a real zero or false, because the checks treat unknown
 * differently. Captured samples cover real output, and short handwritten texts cover the edge
 * cases.
 */
#include "core/host/HostFacts.h"

#include "tests/core/host/HostSamples.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using namespace HostCheck;
using test::hostSample;
using Minutes = std::optional<std::int64_t>;

// Words are collected until one is a whole number with at most one sign; they become the key,
// joined by single blanks, and the rest of the line is ignored. A word that only looks like a
// number joins the key: in "sleep 10, 20" the word "10," does, so the value is 20. With no word
// before the number, no number at all, or one too large for 64 bits, there is no result.
TEST(HostFactsParsers, KeyValueTakesTheWordsBeforeTheFirstNumber) {
    using Pair = std::optional<std::pair<std::string, std::int64_t>>;
    struct Case {
        const char* line;
        Pair expected;
    };
    const Case cases[] = {
        {"sleep 10", Pair({"sleep", 10})},
        {" sleep                10 (sleep prevented by sharingd, powerd, bluetoothd)",
         Pair({"sleep", 10})},
        {"\tsleep\t0", Pair({"sleep", 0})},
        {"Sleep On Power Button 1", Pair({"Sleep On Power Button", 1})},
        {"a  b\tc d 1 2 3", Pair({"a b c d", 1})},
        {"displaysleep +5", Pair({"displaysleep", 5})},
        {"Battery Power\t\t-1", Pair({"Battery Power", -1})},
        {"sleep 10, 20", Pair({"sleep 10,", 20})},
        {"10 sleep", std::nullopt},
        {"sleep", std::nullopt},
        {"sleep 10,", std::nullopt},
        {"sleep (10)", std::nullopt},
        {"sleep +-1", std::nullopt},
        {"sleep - +", std::nullopt},
        {"AC Power\t\t-1*", std::nullopt},
        {"sleep 99999999999999999999", std::nullopt},
        {"hibernatefile        /var/vm/sleepimage", std::nullopt},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
    };
    for (const Case& c : cases) {
        // The brackets make leading and trailing blanks and tabs visible in a failure message.
        EXPECT_EQ(keyValue(c.line), c.expected) << "[" << c.line << "]";
    }
}

// The first field is the sleep minutes, the second whether the Mac restarts after a power cut.
// Nullopt in the second means the text has no such line, as on the laptop, which is not the same
// as false.
TEST(HostFactsParsers, PmsetReadsSleepAndRestartFromRealOutput) {
    EXPECT_EQ(parsePmset(hostSample("pmset-g-desktop-mini.txt")), (PmsetSettings{10, true}));
    EXPECT_EQ(parsePmset(hostSample("pmset-g-desktop-imac.txt")), (PmsetSettings{1, std::nullopt}));
    EXPECT_EQ(parsePmset(hostSample("pmset-g-laptop.txt")), (PmsetSettings{0, std::nullopt}));
    // The per-source settings carry the same line form; a later line overrides an earlier one.
    EXPECT_EQ(parsePmset(hostSample("pmset-custom-desktop.txt")), (PmsetSettings{1, false}));
    // This text sets 1 minute for the battery and 0 for the adapter, and the merged result is 0.
    // parsePmset does not keep the sources apart, so use parseSleep where the source matters.
    EXPECT_EQ(parsePmset(hostSample("pmset-custom-laptop.txt")), (PmsetSettings{0, std::nullopt}));
}

TEST(HostFactsParsers, PmsetSkipsLinesItCannotRead) {
    EXPECT_EQ(parsePmset(""), PmsetSettings{});
    // None of these lines gives a usable pair: three have no number, and the fourth has a longer
    // key that merely begins with the word sleep.
    EXPECT_EQ(parsePmset("sleep\nautorestart\nSleep On Power Button 1\nsleep ten\n"),
              PmsetSettings{});
    // A number other than 0 turns the restart setting on, so 7 reads as true. Words after the
    // number do no harm.
    EXPECT_EQ(parsePmset(" autorestart 7\n sleep 3 extra words\n"), (PmsetSettings{3, true}));
    // The later line wins, and the sleep minutes stay unknown because no line gives them.
    EXPECT_EQ(parsePmset("autorestart 1\nautorestart 0\n"), (PmsetSettings{std::nullopt, false}));
    // Only the first word names the setting.
    EXPECT_EQ(parsePmset(" disksleep 10\n displaysleep 20\n"), PmsetSettings{});
}

TEST(HostFactsParsers, SleepOfAllEmptyTextsKnowsNothing) {
    EXPECT_EQ(parseSleep("", "", "", ""), SleepFacts{});
}

// The samples disagree on purpose: 1 minute set for the adapter, 10 in force. Both are kept in
// their own fields, and choosing between them is left to the sleep check.
TEST(HostFactsParsers, SleepOfADesktopHeldAwakeByAnApp) {
    SleepFacts expected;
    expected.acSleepMinutes = 1;
    expected.currentSleepMinutes = 10;
    expected.heldAwakeBy = {"sharingd"};
    EXPECT_EQ(
        parseSleep(hostSample("pmset-custom-desktop.txt"), hostSample("pmset-batt-desktop.txt"),
                   hostSample("pmset-assertions-held.txt"), hostSample("pmset-g-desktop-mini.txt")),
        expected);
}

TEST(HostFactsParsers, SleepOfALaptopOnBatteryAndOnTheAdapter) {
    SleepFacts expected;
    expected.hasBattery = true;
    expected.onBattery = true;
    expected.acSleepMinutes = 0;
    expected.batterySleepMinutes = 1;
    expected.currentSleepMinutes = 0;
    const std::string custom = hostSample("pmset-custom-laptop.txt");
    // The holder in this text has a time-out, so heldAwakeBy must stay empty in both comparisons.
    const std::string assertions = hostSample("pmset-assertions-timeout.txt");
    const std::string current = hostSample("pmset-g-laptop.txt");
    EXPECT_EQ(parseSleep(custom, hostSample("pmset-batt-on-battery.txt"), assertions, current),
              expected);

    // Only the power source text changes between the two calls, so only this one field may differ.
    expected.onBattery = false;
    EXPECT_EQ(parseSleep(custom, hostSample("pmset-batt-on-adapter.txt"), assertions, current),
              expected);

    // The battery shows in the power source text even when the settings have no battery part.
    SleepFacts fromBatt = parseSleep("", hostSample("pmset-batt-on-adapter.txt"), "", "");
    // Having a battery and running on it are separate facts, and plugging in must clear only the
    // second.
    EXPECT_TRUE(fromBatt.hasBattery);
    EXPECT_FALSE(fromBatt.onBattery);
}

// A heading counts only at the very start of a line. The indented "AC Power:" row proves it: the
// 10 after it still belongs to the battery and replaces the 5. Minutes are taken only under the AC
// or battery heading, while SleepDisabled counts anywhere, even before a heading or in the
// settings in force.
TEST(HostFactsParsers, SleepSectionsAndSettings) {
    struct Case {
        const char* name;
        const char* custom;
        const char* current;
        // In the rows, {} stands for unknown and 0 for a Mac that does not sleep on that source.
        Minutes ac;
        Minutes battery;
        // True for a line under AC Power whose key contains both "prevent" and "sleep" in any case
        // and whose value is not 0. The match is loose, so the exact name of the setting does not
        // matter.
        bool acKeptAwake;
        bool sleepDisabled;
        // The "Battery Power:" heading alone sets this; the power source text is empty in these
        // cases.
        bool hasBattery;
    };
    const Case cases[] = {
        {"zero is never, not unknown", "AC Power:\n sleep 0\n", "", 0, {}, false, false, false},
        {"remark after the number",
         "AC Power:\n sleep                10 (note)\n",
         "",
         10,
         {},
         false,
         false,
         false},
        {"indented heading is a settings line",
         "Battery Power:\n sleep 5\n AC Power:\n sleep 10\n",
         "",
         {},
         10,
         false,
         false,
         true},
        {"other sections are ignored", "UPS Power:\n sleep 7\n", "", {}, {}, false, false, false},
        {"before any heading is ignored", " sleep 7\n", "", {}, {}, false, false, false},
        {"later value wins", "AC Power:\n sleep 3\n sleep 4\n", "", 4, {}, false, false, false},
        {"sleepdisabled 0", "AC Power:\n sleepdisabled 0\n", "", {}, {}, false, false, false},
        {"SleepDisabled before a heading",
         " SleepDisabled 1\nAC Power:\n",
         "",
         {},
         {},
         false,
         true,
         false},
        {"SLEEPDISABLED under battery",
         "Battery Power:\n SLEEPDISABLED 2\n",
         "",
         {},
         {},
         false,
         true,
         true},
        {"SleepDisabled in the settings in force",
         "",
         "System-wide power settings:\n "
         "SleepDisabled\t\t1\n",
         {},
         {},
         false,
         true,
         false},
        {"prevent and sleep under AC",
         "AC Power:\n PreventIdleSleepOnAC 1\n",
         "",
         {},
         {},
         true,
         false,
         false},
        {"prevent and sleep in any case",
         "AC Power:\n prevent SYSTEM Sleep 1\n",
         "",
         {},
         {},
         true,
         false,
         false},
        {"prevent and sleep under battery",
         "Battery Power:\n PreventIdleSleepOnAC 1\n",
         "",
         {},
         {},
         false,
         false,
         true},
        {"prevent and sleep with 0",
         "AC Power:\n PreventIdleSleepOnAC 0\n",
         "",
         {},
         {},
         false,
         false,
         false},
        {"prevent without sleep",
         "AC Power:\n preventdisplayoff 1\n",
         "",
         {},
         {},
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        // The power source and assertion texts stay empty, so the results can come only from the
        // two settings texts.
        SleepFacts facts = parseSleep(c.custom, "", "", c.current);
        EXPECT_EQ(facts.acSleepMinutes, c.ac) << c.name;
        EXPECT_EQ(facts.batterySleepMinutes, c.battery) << c.name;
        EXPECT_EQ(facts.acKeptAwake, c.acKeptAwake) << c.name;
        EXPECT_EQ(facts.sleepDisabled, c.sleepDisabled) << c.name;
        EXPECT_EQ(facts.hasBattery, c.hasBattery) << c.name;
    }
}

TEST(HostFactsParsers, OnBatteryFollowsTheFirstPowerSourceLine) {
    EXPECT_TRUE(parseSleep("", "Now drawing from 'Battery Power'\n", "", "").onBattery);
    EXPECT_FALSE(parseSleep("", "Now drawing from 'AC Power'\n", "", "").onBattery);
    // The quotes are part of the match; without them the source does not count as the battery.
    EXPECT_FALSE(parseSleep("", "Now drawing from Battery Power\n", "", "").onBattery);
    // The first line names the adapter and settles it, so the battery in the second line is not
    // looked at.
    EXPECT_FALSE(
        parseSleep("", "Now drawing from 'AC Power'\nNow drawing from 'Battery Power'", "", "")
            .onBattery);
}

TEST(HostFactsParsers, HeldAwakeListsHoldersWithoutATimeOut) {
    EXPECT_EQ(heldAwake(hostSample("pmset-assertions-held.txt")),
              std::vector<std::string>{"sharingd"});
    // caffeinate's assertion times out and powerd's own one never counts.
    EXPECT_TRUE(heldAwake(hostSample("pmset-assertions-timeout.txt")).empty());

    // Telegram holds twice but is listed once, at its first place. Music has another kind of
    // assertion and does not count. caffeinate is dropped because of the time-out on the line
    // after it, so a holder can be accepted only once what follows is known. The pid 3 and pid 4
    // lines give no readable name. Zoom ends the text without a line end and must still be listed.
    const char* text =
        "Listed by owning process:\n"
        "   pid 9(Telegram): [0x1] 04:02:41 PreventUserIdleSystemSleep named: \"x\"\n"
        "   pid 7(Amphetamine): [0x2] 01:00:00 PreventSystemSleep named: \"y\"\n"
        "   pid 9(Telegram): [0x3] 00:00:01 PreventUserIdleSystemSleep named: \"z\"\n"
        "   pid 5(Music): [0x4] 00:00:01 NoIdleSleepAssertion named: \"music\"\n"
        "   pid 6(caffeinate): [0x5] 00:00:02 PreventUserIdleSystemSleep named: \"c\"\n"
        "\tTimeout will fire in 10 secs Action=TimeoutActionRelease\n"
        "   pid 3: [0x6] PreventUserIdleSystemSleep named: \"no name\"\n"
        "   pid 4(unclosed: [0x7] PreventUserIdleSystemSleep named: \"w\"\n"
        "   pid 1(Zoom): [0x8] 00:00:01 PreventUserIdleSystemSleep named: \"last\"";
    EXPECT_EQ(heldAwake(text), (std::vector<std::string>{"Telegram", "Amphetamine", "Zoom"}));
    EXPECT_TRUE(heldAwake("").empty());
}

TEST(HostFactsParsers, FileVaultFromStatus) {
    EXPECT_EQ(parseFileVault(hostSample("fdesetup-on.txt")), true);
    EXPECT_EQ(parseFileVault(hostSample("fdesetup-off.txt")), false);
    EXPECT_EQ(parseFileVault(""), std::nullopt);
    // Mentioning FileVault is not enough: an error message must give unknown, not off.
    EXPECT_EQ(parseFileVault("Error: This command requires a FileVault user."), std::nullopt);
}

TEST(HostFactsParsers, RemoteLoginFromTheDisabledList) {
    EXPECT_EQ(parseRemoteLogin(hostSample("launchctl-disabled-ssh-on.txt")), true);
    EXPECT_EQ(parseRemoteLogin(hostSample("launchctl-disabled-ssh-off.txt")), false);
    // Older systems list whether the service is disabled: false means on.
    EXPECT_EQ(parseRemoteLogin(hostSample("launchctl-disabled-ssh-on-monterey.txt")), true);
    // In this older form true means disabled, so the result is the opposite of the printed word.
    EXPECT_EQ(parseRemoteLogin("\t\"com.openssh.sshd\" => true\n"), false);

    EXPECT_EQ(parseRemoteLogin(""), std::nullopt);
    // A list without the ssh service tells nothing about it, so the answer is unknown and not off.
    EXPECT_EQ(parseRemoteLogin("disabled services = {\n\t\"com.apple.ftpd\" => disabled\n}\n"),
              std::nullopt);
    // The name must match in full up to its closing quote, or the key generation service would be
    // taken for the login service.
    EXPECT_EQ(parseRemoteLogin("\t\"com.openssh.sshd-keygen\" => enabled\n"), std::nullopt);
    // Without the quotes around the name the line is not recognised.
    EXPECT_EQ(parseRemoteLogin("\tcom.openssh.sshd => enabled\n"), std::nullopt);
    // A line that names the service but decides nothing is passed over.
    EXPECT_EQ(parseRemoteLogin("\t\"com.openssh.sshd\" => maybe\n\t\"com.openssh.sshd\" => "
                               "disabled\n"),
              false);
}

TEST(HostFactsParsers, LaptopFromTheBatteryTexts) {
    const std::string desktopBatt = hostSample("pmset-batt-desktop.txt");
    const std::string laptopBatt = hostSample("pmset-batt-on-battery.txt");
    const std::string registry = hostSample("ioreg-smartbattery-laptop.txt");

    EXPECT_EQ(parseHasInternalBattery(desktopBatt), false);
    EXPECT_EQ(parseHasInternalBattery(laptopBatt), true);
    EXPECT_EQ(parseHasInternalBattery(" \n\n"), std::nullopt);
    // Only blanks and line ends are trimmed: a tab is something printed.
    EXPECT_EQ(parseHasInternalBattery("\t"), false);
    // The last three bytes are the UTF-8 form of the Unicode line separator, which is trimmed like
    // the other line ends.
    EXPECT_EQ(parseHasInternalBattery(" \r\n\xE2\x80\xA8"), std::nullopt);

    // Once the power source text names the battery, the registry text is not needed.
    EXPECT_EQ(isLaptop(laptopBatt, ""), true);
    EXPECT_EQ(isLaptop(hostSample("pmset-batt-on-adapter.txt"), ""), true);
    EXPECT_EQ(isLaptop(desktopBatt, ""), false);
    // A power source text that names no battery decides, whatever the registry says.
    EXPECT_EQ(isLaptop(desktopBatt, registry), false);
    // An empty one defers to the registry; a Mac without a battery prints nothing there.
    EXPECT_EQ(isLaptop("", registry), true);
    // The registry text here is not empty but names no battery, so the answer is a firm no.
    EXPECT_EQ(isLaptop("\n", "+-o IOPMrootDomain  <class IOPMrootDomain>\n"), false);
    EXPECT_EQ(isLaptop("", ""), std::nullopt);
    // A tab counts as printed text in the registry too, so this is no and not unknown, unlike the
    // pair of empty texts above.
    EXPECT_EQ(isLaptop("\n", "\t"), false);
}

// Guards the rule that unreadable input neither throws nor invents a fact, for binary junk with
// unmatched brackets, a long run of empty lines, and bare line ends.
TEST(HostFactsParsers, UnreadableTextGivesAbsentFacts) {
    // The length is given because the text contains a zero byte, at which the usual constructor
    // would stop and leave only two bytes of junk.
    const std::string junk = std::string("\xff\xfe\x00garbage(\n)))pid (\n:\n", 22) + "=> \"";
    for (const std::string& text : {junk, std::string(1000, '\n'), std::string("\r\n\r\n")}) {
        EXPECT_EQ(parsePmset(text), PmsetSettings{});
        EXPECT_EQ(parseSleep(text, text, text, text), SleepFacts{});
        EXPECT_TRUE(heldAwake(text).empty());
        EXPECT_EQ(parseFileVault(text), std::nullopt);
        EXPECT_EQ(parseRemoteLogin(text), std::nullopt);
    }
    // Kept out of the loop because the junk would count as printed text without a battery and give
    // false; only blank texts on both sides leave the answer unknown.
    EXPECT_EQ(isLaptop("\r\n", "\r\n"), std::nullopt);
}

} // namespace
} // namespace vesk
