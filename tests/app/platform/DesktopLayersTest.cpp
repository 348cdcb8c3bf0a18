#include "app/platform/DesktopLayers.h"
#include "app/platform/StandardEnvironment.h"
#include "tests/support/FakeRunner.h"

#include <gtest/gtest.h>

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
    runner->onAny("/usr/bin/xdg-email", FakeRunner::ok(), 1);
    runner->onAny("/usr/bin/xdg-email", FakeRunner::fail(3, "no mail program"));
    XdgMailComposer mail(runner);
    MailDraft draft{"support@vesk.invalid", "Vesk support report", "Hello", "/tmp/report.txt"};
    EXPECT_TRUE(mail.compose(draft));
    EXPECT_EQ(runner->commands()[0].arguments,
              (std::vector<std::string>{"--utf8", "--subject", "Vesk support report", "--body",
                                        "Hello", "--attach", "/tmp/report.txt",
                                        "support@vesk.invalid"}));
    EXPECT_FALSE(mail.compose(draft));

    // No file manager on the session bus: the folder opens instead; a missing xdg-open (the
    // runner's 127) makes it unavailable.
    std::vector<std::string> asked;
    DesktopFileRevealer revealer(runner, [&](const std::string& url) {
        asked.push_back(url);
        return false;
    });
    EXPECT_FALSE(revealer.reveal("/home/pat/Vesk report.txt"));
    EXPECT_EQ(asked, std::vector<std::string>{"file:///home/pat/Vesk%20report.txt"});
    EXPECT_EQ(runner->commands().back().executable, "/usr/bin/xdg-open");
    EXPECT_EQ(runner->commands().back().arguments, std::vector<std::string>{"/home/pat"});
    runner->onAny("/usr/bin/xdg-open", FakeRunner::ok());
    EXPECT_TRUE(revealer.reveal("/home/pat/Vesk report.txt"));

    DesktopFileRevealer managed(runner, [](const std::string&) { return true; });
    const std::size_t before = runner->commands().size();
    EXPECT_TRUE(managed.reveal("/home/pat/report.txt"));
    EXPECT_EQ(runner->commands().size(), before);
}

TEST(DesktopLayersTest, PkexecDismissedIsCancelledAndOtherFailuresCarryTheirMessage) {
    struct Case {
        CommandResult result;
        AdminOutcome outcome;
    };
    const Case cases[] = {
        {FakeRunner::ok(), AdminOutcome::ok()},
        {FakeRunner::fail(126, "Error executing command as another user: Request dismissed\n"),
         AdminOutcome::cancelled()},
        {FakeRunner::fail(127, "Error executing command as another user: Not authorized\n"),
         AdminOutcome::refused("Error executing command as another user: Not authorized")},
        {FakeRunner::fail(1, ""), AdminOutcome::refused("")},
        {{126, "", "", true}, AdminOutcome::refused("")},
    };
    for (const Case& c : cases) {
        auto runner = std::make_shared<FakeRunner>();
        runner->onAny("/usr/bin/pkexec", c.result);
        PkexecAdminScriptRunner admin(runner);
        EXPECT_EQ(admin.run("rm -f '/x y'", "prompt"), c.outcome);
        ASSERT_EQ(runner->commands().size(), 1u);
        EXPECT_EQ(runner->commands()[0].arguments,
                  (std::vector<std::string>{"/bin/sh", "-c", "rm -f '/x y'"}));
    }
}

TEST(DesktopLayersTest, TheInstalledAppFindsVeskHostdBesideItself) {
    LinuxAppBundle bundle("/opt/vesk/bin/vesk-for-mac", std::nullopt);
    EXPECT_EQ(bundle.hostdPath(), "/opt/vesk/bin/vesk-hostd");
    EXPECT_FALSE(bundle.supportEmail().has_value());
    EXPECT_FALSE(bundle.releaseDocument().has_value());

    AppEnvironment standard = standardAppEnvironment();
    EXPECT_EQ(standard.bootItemFile, Paths::daemonPlist());
    ASSERT_TRUE(standard.appUpdater);
    EXPECT_FALSE(standard.appUpdater->configured());
    EXPECT_FALSE(standard.userName.empty());
    EXPECT_EQ(standard.bundle->hostdPath().parent_path().filename(), "platform");
}

TEST(DesktopLayersTest, InterfacesListThisComputersIPv4Addresses) {
    LinuxMacFacts facts;
    auto interfaces = facts.interfaces();
    bool loopback = false;
    for (const auto& interface : interfaces) {
        loopback = loopback || interface.address == "127.0.0.1";
    }
    EXPECT_TRUE(loopback);
}

} // namespace
} // namespace vesk
