/*
 * Checks the app's desktop layers on Linux: opening addresses, mail, files and a terminal, running
 * administrator scripts, reading facts about the host and finding the programs beside the app.
 * Many tests use a scripted runner and compare the exact commands it was given. The tests for
 * pkexec and the terminal run small shell scripts that write down what they received, so real
 * processes take part. Some facts are read from the computer that runs the tests, so the expected
 * values come from the same probes and not from constants.
 */
#include "app/platform/DesktopLayers.h"
#include "app/platform/StandardEnvironment.h"
#include "core/foundation/Shell.h"
#include "core/host/HostCheck.h"
#include "core/platform/HostProbe.h"
#include "core/platform/KernelSettings.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vesk {
namespace {

using test::FakeRunner;

TEST(DesktopLayersTest, TheBrowserOpensOnlyWebAddresses) {
    auto runner = std::make_shared<FakeRunner>();
    runner->onAny("/usr/bin/xdg-open", FakeRunner::ok());
    XdgUrlOpener opener(runner);
    const std::pair<const char*, bool> cases[] = {
        {"https://pat.relay.example/setup?code=abc", true},
        {"http://127.0.0.1:8420/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"x-apple.systempreferences:com.apple.LoginItems-Settings.extension", false},
        {"-https://a.example", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [address, opens] : cases) {
        EXPECT_EQ(opener.open(address), opens) << address;
    }
    // Each allowed address went to xdg-open as one argument, nothing else ran.
    ASSERT_EQ(runner->commands().size(), 2u);
    EXPECT_EQ(runner->commands()[0].arguments,
              std::vector<std::string>{"https://pat.relay.example/setup?code=abc"});
}

TEST(DesktopLayersTest, MailAndFilesGoToTheDesktopsProgramsOrSayUnavailable) {
    auto runner = std::make_shared<FakeRunner>();
    // This answer serves one call only; the second call falls through to the failure with status
    // 3.
    runner->onAny("/usr/bin/xdg-email", FakeRunner::ok(), 1);
    runner->onAny("/usr/bin/xdg-email", FakeRunner::fail(3, "no mail program"));
    XdgMailComposer mail(runner);
    MailDraft draft{"support@vesk.invalid", "Vesk support report", "Hello", "/tmp/report.txt"};
    EXPECT_TRUE(mail.compose(draft));
    // The options come first and the recipient last, each value as an argument of its own, so
    // spaces in the subject need no quoting.
    EXPECT_EQ(runner->commands()[0].arguments,
              (std::vector<std::string>{"--utf8", "--subject", "Vesk support report", "--body",
                                        "Hello", "--attach", "/tmp/report.txt",
                                        "support@vesk.invalid"}));
    EXPECT_FALSE(mail.compose(draft));

    // No file manager on the session bus: the folder opens instead; a missing xdg-open (the
    // runner's 127) makes it unavailable.
    std::vector<std::string> asked;
    // Plays the file manager: it notes the address it was asked to show and says that it could
    // not.
    DesktopFileRevealer revealer(runner, [&](const std::string& url) {
        asked.push_back(url);
        return false;
    });
    EXPECT_FALSE(revealer.reveal("/home/pat/Vesk report.txt"));
    // The file manager gets a file address with the space written as %20, while the fallback gets
    // the plain path of the folder that holds the file.
    EXPECT_EQ(asked, std::vector<std::string>{"file:///home/pat/Vesk%20report.txt"});
    EXPECT_EQ(runner->commands().back().executable, "/usr/bin/xdg-open");
    EXPECT_EQ(runner->commands().back().arguments, std::vector<std::string>{"/home/pat"});
    // With an answer scripted for xdg-open, the same request now succeeds through the fallback.
    runner->onAny("/usr/bin/xdg-open", FakeRunner::ok());
    EXPECT_TRUE(revealer.reveal("/home/pat/Vesk report.txt"));

    DesktopFileRevealer managed(runner, [](const std::string&) { return true; });
    const std::size_t before = runner->commands().size();
    EXPECT_TRUE(managed.reveal("/home/pat/report.txt"));
    // The file manager took the request, so the fallback did not run and the number of commands is
    // unchanged.
    EXPECT_EQ(runner->commands().size(), before);
}

// A stand-in pkexec: records its arguments one a line, says what the case says on its error
// output and exits with the case's status.
std::filesystem::path standInPkexec(const test::TempHome& home, int status, const std::string& error) {
    // The arguments go to a file beside the script, found through $0. The error text is quoted for
    // the shell and printed without an added newline, so the runner sees exactly the text of the
    // case.
    return home.script("pkexec", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                                 "printf '%s' " + Shell::quote(error) + " >&2\n"
                                 "exit " + std::to_string(status) + "\n");
}

TEST(DesktopLayersTest, PkexecGetsTheScriptAsOneArgumentAndItsStatusBecomesTheOutcome) {
    struct Case {
        int status;
        std::string error;
        AdminOutcome outcome;
    };
    // Status 0 is success and 126 means that the user cancelled, whatever the error output says.
    // The others are refusals that carry the error output without the space around it, so " \n"
    // becomes an empty reason.
    const Case cases[] = {
        {0, "", AdminOutcome::ok()},
        {126, "Error executing command as another user: Request dismissed\n",
         AdminOutcome::cancelled()},
        {127, "Error executing command as another user: Not authorized\n",
         AdminOutcome::refused("Error executing command as another user: Not authorized")},
        {1, " \n", AdminOutcome::refused("")},
        {1, "pmset: must be run as root\n", AdminOutcome::refused("pmset: must be run as root")},
    };
    // Holds quotes, && and $HOME, which would be changed or split if another shell read the text
    // on the way.
    const std::string script = "/usr/bin/pmset -a autorestart 1 && rm -f '/x y'; echo \"$HOME\"";
    for (const Case& c : cases) {
        test::TempHome home;
        PkexecAdminScriptRunner admin(std::make_shared<SystemRunner>(),
                                      standInPkexec(home, c.status, c.error));
        EXPECT_EQ(admin.run(script, "Vesk for Mac wants to change the power settings."), c.outcome)
            << c.status;
        // One argument a line: the shell, its -c and the whole script. The script has no line
        // break of its own, so it takes exactly one line. The message given to run() is not among
        // them.
        EXPECT_EQ(test::readText(home.path() / "arguments"), "/bin/sh\n-c\n" + script + "\n");
    }
}

TEST(DesktopLayersTest, TwoAdministratorScriptsRunOneAfterTheOther) {
    test::TempHome home;
    // The directory serves as a marker, since mkdir fails when it already exists. A second script
    // that starts while the first is asleep would write "overlap" to the log.
    const auto pkexec = home.script(
        "pkexec", "cd \"$(dirname \"$0\")\"\n"
                  "if ! mkdir busy 2>/dev/null; then echo overlap >> log; fi\n"
                  "sleep 0.2\necho ran >> log\nrmdir busy 2>/dev/null\nexit 0\n");
    // Both threads share this one runner, so it is the runner that has to make them take turns.
    PkexecAdminScriptRunner admin(std::make_shared<SystemRunner>(), pkexec);
    std::thread first([&] { EXPECT_EQ(admin.run("true", ""), AdminOutcome::ok()); });
    std::thread second([&] { EXPECT_EQ(admin.run("true", ""), AdminOutcome::ok()); });
    first.join();
    second.join();
    // The whole log is compared, so an overlap line or a missing run fails the test.
    EXPECT_EQ(test::readText(home.path() / "log"), "ran\nran\n");
}

TEST(DesktopLayersTest, TheMacsFactsComeFromItsSevenProgramsAndTheSystem) {
    // Reads a program's stored output from the fixtures' host folder.
    auto sample = [](const char* name) {
        return test::readText(std::filesystem::path(VESK_FIXTURES) / "host" / name);
    };
    struct Case {
        const char* name;
        const char* pmset;
        const char* batt;
        // Null for the desktops; the program then succeeds but prints nothing.
        const char* ioreg;
        const char* custom;
        const char* assertions;
        const char* fdesetup;
        const char* launchctl;
        // No value means that the reader should leave the fact unknown, which differs from false:
        // the iMac case expects no answer about restarting, the mini a definite yes.
        std::optional<bool> restarts, laptop, fileVault, remoteLogin;
    };
    const Case cases[] = {
        {"iMac", "pmset-g-desktop-imac.txt", "pmset-batt-desktop.txt", nullptr,
         "pmset-custom-desktop.txt", "pmset-assertions-held.txt", "fdesetup-on.txt",
         "launchctl-disabled-ssh-off.txt", std::nullopt, false, true, false},
        {"mini", "pmset-g-desktop-mini.txt", "pmset-batt-desktop.txt", nullptr,
         "pmset-custom-desktop.txt", "pmset-assertions-timeout.txt", "fdesetup-off.txt",
         "launchctl-disabled-ssh-on.txt", true, false, false, true},
        {"laptop on its adapter", "pmset-g-laptop.txt", "pmset-batt-on-adapter.txt",
         "ioreg-smartbattery-laptop.txt", "pmset-custom-laptop.txt", "pmset-assertions-held.txt",
         "fdesetup-on.txt", "launchctl-disabled-ssh-on-monterey.txt", std::nullopt, true, true,
         true},
        {"laptop on battery", "pmset-g-laptop.txt", "pmset-batt-on-battery.txt",
         "ioreg-smartbattery-laptop.txt", "pmset-custom-laptop.txt", "pmset-assertions-timeout.txt",
         "fdesetup-off.txt", "launchctl-disabled-ssh-off.txt", std::nullopt, true, false, false},
    };
    test::TempHome home;
    LinuxMacFacts reader(home.path());
    for (const Case& c : cases) {
        test::FakeRunner runner;
        const std::string ioreg = c.ioreg ? sample(c.ioreg) : "";
        // Each call is matched with its own arguments, so the four uses of pmset get different
        // answers. With ioreg, fdesetup and launchctl that makes the seven commands counted below.
        runner.on("/usr/bin/pmset", {"-g"}, FakeRunner::ok(sample(c.pmset)));
        runner.on("/usr/bin/pmset", {"-g", "batt"}, FakeRunner::ok(sample(c.batt)));
        runner.on("/usr/sbin/ioreg", {"-rc", "AppleSmartBattery"}, FakeRunner::ok(ioreg));
        runner.on("/usr/bin/fdesetup", {"status"}, FakeRunner::ok(sample(c.fdesetup)));
        runner.on("/bin/launchctl", {"print-disabled", "system"}, FakeRunner::ok(sample(c.launchctl)));
        runner.on("/usr/bin/pmset", {"-g", "custom"}, FakeRunner::ok(sample(c.custom)));
        runner.on("/usr/bin/pmset", {"-g", "assertions"}, FakeRunner::ok(sample(c.assertions)));

        // Facts that depend on this computer come from the probes, and those that depend on the
        // case from the table. The probes for memory, processors, path and user must have an
        // answer here, since their results are used without a check.
        HostFacts expected;
        expected.appleSilicon = KernelSettings::readsOne("hw.optional.arm64");
        expected.virtualizationAvailable = KernelSettings::readsOne("kern.hv_support");
        expected.memoryBytes = *HostProbe::physicalMemory();
        expected.cpuCount = *HostProbe::processorCount();
        expected.fileVaultOn = c.fileVault;
        expected.restartsAfterPowerFailure = c.restarts;
        expected.isLaptop = c.laptop;
        // Uses the parser itself on the same samples, so this shows that the reader passes the
        // right outputs in the right order, not that the parser is correct.
        expected.sleep = HostCheck::parseSleep(sample(c.custom), sample(c.batt),
                                               sample(c.assertions), sample(c.pmset));
        expected.remoteLoginOn = c.remoteLogin;
        expected.appPath = HostProbe::executablePath()->string();
        expected.userName = *HostProbe::userName();
        HostFacts facts = reader.read(runner);
        // Free disk moves with everything else on this machine.
        EXPECT_GT(facts.freeDiskBytes, 0u);
        // Set to zero after its own check, so that the comparison of all facts at once does not
        // depend on it.
        facts.freeDiskBytes = 0;
        EXPECT_EQ(facts, expected) << c.name;
        EXPECT_EQ(expected.sleep.hasBattery, *c.laptop) << c.name;
        for (const Command& command : runner.commands()) {
            // Every command has a limit of ten seconds, so a program that hangs cannot hold up the
            // reading for ever.
            EXPECT_EQ(command.timeout, 10) << command.description();
            EXPECT_TRUE(command.environment.empty());
        }
        EXPECT_EQ(runner.commands().size(), 7u);
    }

    // A program that hangs is cut off with what it printed, and its facts stay unknown.
    test::FakeRunner hanging;
    hanging.on("/usr/bin/fdesetup", {"status"}, {137, "", "", true});
    // The remaining programs have no answer scripted. This one is still read, so the trouble of
    // one program does not cost the facts of another.
    hanging.on("/bin/launchctl", {"print-disabled", "system"},
               FakeRunner::ok(sample("launchctl-disabled-ssh-on.txt")));
    HostFacts partly = reader.read(hanging);
    EXPECT_EQ(partly.fileVaultOn, std::nullopt);
    EXPECT_EQ(partly.remoteLoginOn, true);
}

TEST(DesktopLayersTest, OnThisComputerTheMacsProgramsAreMissingAndTheSystemAnswers) {
    // Runs real programs this time. The Mac's are not at their paths on Linux, so their facts have
    // no value rather than a false one, while memory and processors are still found.
    SystemRunner runner;
    HostFacts facts = LinuxMacFacts().read(runner);
    EXPECT_EQ(facts.macOSMajor, 0);
    EXPECT_EQ(facts.fileVaultOn, std::nullopt);
    EXPECT_EQ(facts.restartsAfterPowerFailure, std::nullopt);
    EXPECT_EQ(facts.remoteLoginOn, std::nullopt);
    EXPECT_GT(facts.memoryBytes, 0u);
    EXPECT_GT(facts.cpuCount, 0);
    // On Linux the host checks stop setup here.
    EXPECT_FALSE(HostCheck::canContinue(HostCheck::run(facts)));
}

TEST(DesktopLayersTest, StoredFactsStandInForAMacAndAnUnreadableFileChangesNothing) {
    test::TempHome home;
    auto system = std::make_shared<LinuxMacFacts>(home.path());
    test::FakeRunner runner;
    // The system reader stands behind the file and supplies what the file does not decide, such as
    // the user's name.
    StoredMacFacts stored(std::filesystem::path(VESK_FIXTURES) / "host" / "facts-mac-mini.json",
                          system);
    HostFacts mini = stored.read(runner);
    EXPECT_EQ(mini.macOSMajor, 14);
    // 16 times 1024 to the third power, which is 16 GiB.
    EXPECT_EQ(mini.memoryBytes, 17179869184u);
    EXPECT_EQ(mini.appPath, "/Applications/Vesk for Mac.app");
    EXPECT_EQ(mini.sleep.acSleepMinutes, 0);
    EXPECT_EQ(mini.userName, *HostProbe::userName());
    // Every line passes but the user's, which stays this computer's own (root is refused).
    for (const CheckResult& line : HostCheck::run(mini)) {
        if (line.id == "user") {
            continue;
        }
        EXPECT_NE(line.level, CheckResult::Level::stop) << line.id << ": " << line.title;
    }

    // Text where a number belongs. The file is then passed over, and the version is 0, as the
    // system reader reports it on this computer.
    home.write("odd.json", R"({"macOSMajor": "fourteen"})");
    StoredMacFacts odd(home.path() / "odd.json", system);
    EXPECT_EQ(odd.read(runner).macOSMajor, 0);
}

TEST(DesktopLayersTest, TheTerminalProgramStartsDetachedOrSaysWhyNot) {
    test::TempHome home;
    const auto terminal = home.script("terminal", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/seen\"\n");
    // The outer optional tells whether the callback came at all, the inner one whether it brought
    // an error. A plain optional could not tell success from silence.
    std::optional<std::optional<std::string>> answer;
    LinuxTerminalOpener(terminal).open("/run/user/0/vesk.mac/Vesk's Linux.command",
                                       [&](const std::optional<std::string>& e) { answer = e; });
    // Checked straight after open() returns, so the callback has to come before that.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
    const auto seen = home.path() / "seen";
    // The program runs detached, so success is reported before it has written anything. This waits
    // up to 500 times 10 milliseconds, about five seconds. The file may exist while still empty,
    // because the shell creates it before printf writes.
    for (int i = 0; i < 500 && (!std::filesystem::exists(seen) || test::readText(seen).empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The path arrives whole, as one argument after -e, in spite of its space and its apostrophe.
    EXPECT_EQ(test::readText(home.path() / "seen"), "-e\n/run/user/0/vesk.mac/Vesk's Linux.command\n");

    // Cleared so that the answer from the first opening cannot pass for the second one's.
    answer.reset();
    LinuxTerminalOpener(home.path() / "no-terminal").open("/x.command", [&](const auto& e) { answer = e; });
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value());
    // A program that does not exist is reported through the same callback, with a reason that is
    // not empty.
    EXPECT_FALSE((*answer)->empty());
}

TEST(DesktopLayersTest, TheInstalledAppFindsVeskHostdBesideItself) {
    // Only the path counts here: vesk-hostd is expected in the same folder under its own name.
    LinuxAppBundle bundle("/opt/vesk/bin/vesk-for-mac", std::nullopt);
    EXPECT_EQ(bundle.hostdPath(), "/opt/vesk/bin/vesk-hostd");
    EXPECT_FALSE(bundle.supportEmail().has_value());
    EXPECT_FALSE(bundle.releaseDocument().has_value());

    AppEnvironment standard = standardAppEnvironment();
    EXPECT_EQ(standard.bootItemFile, Paths::daemonPlist());
    ASSERT_TRUE(standard.appUpdater);
    // The standard environment has an updater object even when self-update is not set up, so
    // callers can ask it without testing for null.
    EXPECT_FALSE(standard.appUpdater->configured());
    EXPECT_FALSE(standard.userName.empty());
    // No path is given here, so the place follows from the running test program, whose folder is
    // expected to be called platform.
    EXPECT_EQ(standard.bundle->hostdPath().parent_path().filename(), "platform");
}

TEST(DesktopLayersTest, InterfacesListThisComputersIPv4Addresses) {
    LinuxMacFacts facts;
    bool loopback = false;
    for (const auto& interface : facts.interfaces()) {
        // One matching entry is enough, whatever other interfaces the computer has; it does need a
        // loopback interface named lo.
        loopback = loopback || (interface.name == "lo" && interface.address == "127.0.0.1");
        // IPv6 addresses contain colons and IPv4 addresses do not, so one colon shows that the
        // wrong kind was listed.
        EXPECT_EQ(interface.address.find(':'), std::string::npos) << interface.address;
    }
    EXPECT_TRUE(loopback);
}

} // namespace
} // namespace vesk
