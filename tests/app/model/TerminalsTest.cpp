/*
 * Exercises opening a shell in the Linux machine or in the core's container. Each request looks at
 * the faked Mac first, writes a script into a private folder and hands it to a recorded opener;
 * the outcome ends up in terminalNote(), where no value means success. The tests follow refusals
 * before any script is written, the checks on the scripts folder, the fallback folder, and an
 * opener that fails on another thread after it has returned.
 */
#include "app/model/AppModel.h"
#include "core/stack/LinuxTerminal.h"
#include "tests/app/support/LookMac.h"
#include "tests/app/support/ModelHarness.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::LookMac;
using test::ModelWorld;

// Running but unhealthy, so a check of the state alone would wrongly offer a shell.
const char* unhealthyCore =
    R"([{"Service":"core","Name":"vesk-core-1","State":"running","Health":"unhealthy"}])";

// Gives the model a private runtime folder inside the test's home. It must be set before make(),
// and the folder for scripts is deliberately not created here, so tests can see whether the model
// makes it.
struct TerminalWorld : ModelWorld {
    TerminalWorld() {
        runtimeFolder = home.path() / "run";
        fs::create_directories(*runtimeFolder);
        fs::permissions(*runtimeFolder, fs::perms::owner_all);
    }
    fs::path folder() const { return *runtimeFolder / "vesk.mac"; }
};

TEST(TerminalsTest, NothingToOpenAShellInGivesTheSentenceAndNoScript) {
    TerminalWorld stopped;
    test::script(*stopped.fakeRunner, LookMac{false, false, "", ""});
    AppModel& machineDown = stopped.make();
    test::finish(machineDown, machineDown.openLinuxTerminal());
    EXPECT_EQ(machineDown.terminalNote(), LinuxTerminal::notRunning);

    // The core runs but is unhealthy: no shell, and the look's snapshot is kept.
    TerminalWorld unhealthy;
    test::script(*unhealthy.fakeRunner, LookMac{true, true, unhealthyCore, ""});
    AppModel& coreSick = unhealthy.make();
    test::finish(coreSick, coreSick.openContainerTerminal());
    EXPECT_EQ(coreSick.terminalNote(), LinuxTerminal::coreNotRunning);
    ASSERT_EQ(coreSick.snapshot().services.size(), 1u);
    EXPECT_EQ(coreSick.snapshot().services[0].health, "unhealthy");

    // A refusal leaves nothing behind: no folder, no call to the opener and no line in the log.
    for (TerminalWorld* world : {&stopped, &unhealthy}) {
        EXPECT_FALSE(fs::exists(world->folder()));
        EXPECT_TRUE(world->terminalOpener->opened().empty());
        EXPECT_TRUE(world->appLog().empty());
    }
}

TEST(TerminalsTest, ShellsOpenOnTheirScriptsAndASecondRequestStartsClean) {
    TerminalWorld world;
    test::script(*world.fakeRunner, LookMac{true, true, test::healthyServices, ""});
    AppModel& model = world.make();

    // A failing opener leaves its note; the next request clears it before it looks.
    world.terminalOpener->answer = "x-terminal-emulator: not found";
    test::finish(model, model.openLinuxTerminal());
    EXPECT_EQ(model.terminalNote(), "Terminal did not open: x-terminal-emulator: not found");
    // Without an answer the opener succeeds. The note from the failure above must then be gone,
    // not merely overwritten by a newer one.
    world.terminalOpener->answer.reset();
    test::finish(model, model.openLinuxTerminal());
    EXPECT_EQ(model.terminalNote(), std::nullopt);
    test::finish(model, model.openContainerTerminal());
    EXPECT_EQ(model.terminalNote(), std::nullopt);

    const fs::path linux = world.folder() / "Vesk's Linux.command";
    const fs::path core = world.folder() / "Vesk's core container.command";
    // The Linux script is there twice because the failed attempt reached the opener too.
    EXPECT_EQ(world.terminalOpener->opened(), (std::vector<fs::path>{linux, linux, core}));
    // The same name overwrites: one script per shell.
    EXPECT_EQ(std::distance(fs::directory_iterator(world.folder()), fs::directory_iterator()), 2);
    EXPECT_EQ(test::modeOf(world.folder()), 0700u);
    // The script needs the owner's execute bit, since it is opened as a program, and no bits for
    // others.
    EXPECT_EQ(test::modeOf(linux), 0700u);
    EXPECT_NE(test::readText(core).find("core"), std::string::npos);
    EXPECT_EQ(world.appLog(), (std::vector<std::string>{
                                  "Opened Terminal: Vesk's Linux", "Opened Terminal: Vesk's Linux",
                                  "Opened Terminal: Vesk's core container"}));
}

TEST(TerminalsTest, TheScriptsFolderMustBeTheUsersOwnAndClosed) {
    struct Case {
        const char* name;
        // Puts something, or nothing, at the folder's path before the model looks at it.
        std::function<void(const fs::path& folder)> make;
        // Empty: the script is written.
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, ""},
        {"a link", [](const fs::path& f) { fs::create_directory_symlink(f.parent_path() / "elsewhere", f); },
         "is a link, not a folder."},
        {"open to all", [](const fs::path& f) { fs::create_directory(f); fs::permissions(f, fs::perms::all); },
         "is open to other users."},
        {"a plain file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "is not a folder."},
        {"another owner",
         [](const fs::path& f) {
             // Created with the parent's attributes and then closed to others before it is given
             // away, so that ownership is the one thing left to refuse.
             fs::create_directory(f, f.parent_path());
             fs::permissions(f, fs::perms::owner_all);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "belongs to another user."},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "another owner" && ::geteuid() != 0) {
            continue; // only root can give a folder away
        }
        TerminalWorld world;
        // The target of the link case, present in each case. It is private and owned by the user,
        // so the link itself must be the reason for refusal, and the last check can show that no
        // script was written through it.
        fs::create_directory(*world.runtimeFolder / "elsewhere");
        fs::permissions(*world.runtimeFolder / "elsewhere", fs::perms::owner_all);
        c.make(world.folder());
        test::script(*world.fakeRunner, LookMac{true, true, test::healthyServices, ""});
        AppModel& model = world.make();
        test::finish(model, model.openLinuxTerminal());
        // A missing folder is no refusal: the model creates it, closed to others, and goes on to
        // open the shell.
        if (c.refusal.empty()) {
            EXPECT_EQ(model.terminalNote(), std::nullopt) << c.name;
            EXPECT_EQ(test::modeOf(world.folder()), 0700u) << c.name;
            EXPECT_EQ(world.terminalOpener->opened().size(), 1u) << c.name;
            continue;
        }
        // The note names the folder and the reason, so the person can tell what to put right.
        EXPECT_EQ(model.terminalNote(), "The terminal could not be made ready: " +
                                            world.folder().string() + " " + c.refusal)
            << c.name;
        EXPECT_TRUE(world.terminalOpener->opened().empty()) << c.name;
        EXPECT_FALSE(fs::exists(world.folder() / "Vesk's Linux.command")) << c.name;
        EXPECT_TRUE(fs::is_empty(*world.runtimeFolder / "elsewhere")) << c.name;
    }
}

TEST(TerminalsTest, WithoutAFolderOfTheirOwnScriptsGoToTheSupportFolder) {
    ModelWorld world;
    // A runtime folder that does not exist cannot hold the scripts, so they go into "terminals"
    // under the support folder instead of the request failing.
    world.runtimeFolder = "/nonexistent-runtime-folder";
    test::script(*world.fakeRunner, LookMac{true, true, test::healthyServices, ""});
    AppModel& model = world.make();
    test::finish(model, model.openLinuxTerminal());
    EXPECT_EQ(world.terminalOpener->opened(),
              std::vector<fs::path>{world.paths().support() / "terminals" / "Vesk's Linux.command"});
}

TEST(TerminalsTest, AnOpenerFailingAfterItReturnedSetsTheNoteOnTheMainThread) {
    TerminalWorld world;
    // The opener now returns before its result is known, so the request first counts as a success,
    // both in the note and in the log.
    world.terminalOpener->later = true;
    test::script(*world.fakeRunner, LookMac{true, true, test::healthyServices, ""});
    AppModel& model = world.make();
    test::finish(model, model.openLinuxTerminal());
    EXPECT_EQ(model.terminalNote(), std::nullopt);
    EXPECT_EQ(world.appLog(), std::vector<std::string>{"Opened Terminal: Vesk's Linux"});

    QThread* setOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits the signal, so setOn shows
    // where the note was really set. A queued one would run on the model's thread and hide a wrong
    // emitter.
    QObject::connect(&model, &AppModel::terminalNoteChanged, &model,
                     [&] { setOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread elsewhere([&] { world.terminalOpener->answerLater("no display"); });
    // Joining first means the failure has been reported in full; the note is still unset only
    // because the main thread has not handled it yet.
    elsewhere.join();
    EXPECT_EQ(model.terminalNote(), std::nullopt); // not before the main thread's turn
    test::settle(model);
    EXPECT_EQ(model.terminalNote(), "Terminal did not open: no display");
    EXPECT_EQ(setOn, QCoreApplication::instance()->thread());
}

} // namespace
} // namespace vesk
