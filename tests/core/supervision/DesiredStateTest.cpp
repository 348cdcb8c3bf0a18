#include "core/supervision/DesiredState.h"

#include "core/foundation/Error.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A crash point for the atomic write: a process that arms it kills itself right before or right
// after renaming the temporary file into place. Everywhere else the call goes straight to the C
// library.
namespace {
enum class CrashAt { nowhere, beforeRename, afterRename };
std::atomic<CrashAt> crashAt{CrashAt::nowhere};
} // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (crashAt == CrashAt::beforeRename) {
        ::raise(SIGKILL);
    }
    const int result = real(from, to);
    if (crashAt == CrashAt::afterRename) {
        ::raise(SIGKILL);
    }
    return result;
}

namespace vesk {
namespace {

constexpr const char* crashHomeVariable = "VESK_TEST_CRASH_HOME";
constexpr const char* crashAtVariable = "VESK_TEST_CRASH_AT";

DesiredState stateAfterTheCrash() {
    return DesiredState{.want = DesiredState::Want::stopped, .setupDone = true};
}

// The crashing writer is this test program run again (a fresh process, as the app and vesk-hostd
// are), asked through its environment to save into a home and die at the crash point. It runs
// before any test does.
const bool crashChildRan = [] {
    const char* home = std::getenv(crashHomeVariable);
    const char* at = std::getenv(crashAtVariable);
    if (home == nullptr || at == nullptr) {
        return false;
    }
    crashAt = std::strcmp(at, "before") == 0 ? CrashAt::beforeRename : CrashAt::afterRename;
    try {
        stateAfterTheCrash().save(Paths(home));
    } catch (...) {
    }
    ::_exit(3);
}();

} // namespace
} // namespace vesk

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readText;
using test::TempHome;

DesiredState fullState() {
    DesiredState state{.want = DesiredState::Want::running,
                       .setupDone = true,
                       .size = MachineSize{4, 8, 80},
                       .startedStack = true,
                       .wipedAt = 1706692500.125,
                       .computerKind = ComputerKind::server,
                       .fileVault = FileVaultChoice::off,
                       .stoppedByQuit = false,
                       .agentsWithoutPlan = true};
    state.setupKind = SetupKind::independent;
    state.addressSeen = true;
    return state;
}

TEST(DesiredState, NoFileGivesTheDefault) {
    TempHome home;
    const DesiredState state = DesiredState::load(home.paths());
    EXPECT_EQ(state, DesiredState{});
    EXPECT_EQ(state.want, DesiredState::Want::stopped);
    EXPECT_FALSE(state.setupDone);
    EXPECT_FALSE(state.size || state.startedStack || state.wipedAt || state.computerKind ||
                 state.fileVault || state.stoppedByQuit || state.agentsWithoutPlan ||
                 state.setupKind || state.addressSeen);
}

TEST(DesiredState, EveryFieldSavesAndLoadsBackEqual) {
    TempHome home;
    const DesiredState state = fullState();
    state.save(home.paths());
    EXPECT_EQ(DesiredState::load(home.paths()), state);
    EXPECT_EQ(*DesiredState::load(home.paths()).wipedAt, 1706692500.125);

    // Each optional field on its own, so that no field hides behind another.
    for (int field = 0; field < 9; ++field) {
        DesiredState one{.want = DesiredState::Want::running, .setupDone = false};
        switch (field) {
        case 0:
            one.size = MachineSize{2, 4, 60};
            break;
        case 1:
            one.startedStack = false;
            break;
        case 2:
            one.wipedAt = 0.1;
            break;
        case 3:
            one.computerKind = ComputerKind::shared;
            break;
        case 4:
            one.fileVault = FileVaultChoice::on;
            break;
        case 5:
            one.stoppedByQuit = true;
            break;
        case 6:
            one.agentsWithoutPlan = false;
            break;
        case 7:
            one.setupKind = SetupKind::connected;
            break;
        case 8:
            one.addressSeen = false;
            break;
        }
        SCOPED_TRACE(one.toJson().dump());
        one.save(home.paths());
        EXPECT_EQ(DesiredState::load(home.paths()), one);
        EXPECT_EQ(one.toJson().size(), 3u);
    }
}

TEST(DesiredState, FileHoldsSortedKeysAndOnlyPresentFields) {
    TempHome home;
    DesiredState state{.want = DesiredState::Want::running,
                       .setupDone = true,
                       .size = MachineSize{4, 8, 80},
                       .computerKind = ComputerKind::shared};
    state.save(home.paths());
    EXPECT_EQ(readText(home.paths().stateFile()), R"({
  "computerKind": "shared",
  "setupDone": true,
  "size": {
    "cpus": 4,
    "diskGiB": 80,
    "memoryGiB": 8
  },
  "want": "running"
}
)");

    DesiredState{}.save(home.paths());
    EXPECT_EQ(*parseJson(readText(home.paths().stateFile())),
              json::parse(R"({"setupDone": false, "want": "stopped"})"));

    fullState().save(home.paths());
    const json saved = *parseJson(readText(home.paths().stateFile()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"addressSeen", "agentsWithoutPlan", "computerKind",
                                              "fileVault", "setupDone", "setupKind", "size",
                                              "startedStack", "stoppedByQuit", "want", "wipedAt"}));
}

TEST(DesiredState, ReadingTable) {
    const DesiredState runningSetUp{.want = DesiredState::Want::running, .setupDone = true};
    DesiredState withTime = runningSetUp;
    withTime.wipedAt = 1700000000.75;
    DesiredState withSize = runningSetUp;
    withSize.size = MachineSize{4, 8, 80};
    struct Case {
        const char* text;
        DesiredState expected;
    };
    const Case cases[] = {
        {R"({"want": "running"})", {}},
        {R"({"want": "running", "setupDone": true, "colour": "blue"})", runningSetUp},
        {R"({"want": "Running", "setupDone": true})", {}},
        {R"({"want": "paused", "setupDone": true})", {}},
        {R"({"want": "running", "setupDone": "true"})", {}},
        {R"({"want": "running", "setupDone": 1})", {}},
        {R"({"want": null, "setupDone": true})", {}},
        {R"({"want": "running", "setupDone": true, "computerKind": "laptop"})", {}},
        {R"({"want": "running", "setupDone": true, "fileVault": "yes"})", {}},
        {R"({"want": "running", "setupDone": true, "setupKind": "solo"})", {}},
        {R"({"want": "running", "setupDone": true, "startedStack": "yes"})", {}},
        {R"({"want": "running", "setupDone": true, "wipedAt": "yesterday"})", {}},
        {R"({"want": "running", "setupDone": true, "size": null, "wipedAt": null})", runningSetUp},
        {R"({"want": "running", "setupDone": true, "wipedAt": 1700000000.75})", withTime},
        {R"({"want": "running", "setupDone": true,
             "size": {"cpus": 4, "memoryGiB": 8, "diskGiB": 80}})",
         withSize},
        {R"({"want": "running", "setupDone": true, "size": {"cpus": 4, "memoryGiB": 8}})", {}},
        {R"({"want": "running", "setupDone": true,
             "size": {"cpus": 4.0, "memoryGiB": 8, "diskGiB": 80}})",
         {}},
        {R"({"want": "running", "setupDone": true,
             "size": {"cpus": 4.5, "memoryGiB": 8, "diskGiB": 80}})",
         {}},
        {R"({"want": "running", "setupDone": true, "size": [4, 8, 80]})", {}},
        {R"(["running", true])", {}},
        {"", {}},
        {"not json", {}},
        {R"({"want": "running", "setupDone": true)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempHome home;
        const fs::path file = home.write(home.paths().stateFile(), c.text);
        EXPECT_EQ(DesiredState::load(home.paths()), c.expected);
        // Loading never touches the file, whatever it holds.
        EXPECT_EQ(readText(file), c.text);
    }
}

TEST(DesiredState, SaveMakesTheSupportFolderAndAnOwnerOnlyFile) {
    TempHome home;
    ASSERT_FALSE(fs::exists(home.path() / "Library"));
    DesiredState{}.save(home.paths());
    EXPECT_EQ(modeOf(home.paths().stateFile()), 0600u);
    EXPECT_EQ(modeOf(home.paths().support()), 0700u);
    // Every save writes the whole record: nothing of the file before it is merged in.
    home.write(home.paths().stateFile(), R"({"want": "running", "setupDone": true, "x": 1})");
    DesiredState{.want = DesiredState::Want::running}.save(home.paths());
    EXPECT_EQ(*parseJson(readText(home.paths().stateFile())),
              json::parse(R"({"setupDone": false, "want": "running"})"));
}

TEST(DesiredState, FailedSaveThrows) {
    // A folder where the file belongs: the rename into place fails.
    TempHome home;
    fs::create_directories(home.paths().stateFile());
    EXPECT_THROW(DesiredState{}.save(home.paths()), Error);
    EXPECT_TRUE(fs::is_directory(home.paths().stateFile()));

    // A file where the support folder belongs: nothing can be written.
    TempHome blocked;
    blocked.write("Library/Application Support/Vesk", "a file where the folder belongs");
    EXPECT_THROW(DesiredState{}.save(blocked.paths()), Error);
}

// A save killed at either side of the rename leaves a file that is wholly old or wholly new and
// loads; saving again afterwards works.
TEST(DesiredState, KilledSaveLeavesTheOldOrTheNewFile) {
    const DesiredState old = fullState();
    const DesiredState next = stateAfterTheCrash();
    for (const char* point : {"before", "after"}) {
        SCOPED_TRACE(point);
        TempHome home;
        old.save(home.paths());
        const std::string oldText = readText(home.paths().stateFile());

        const std::string homeSetting = std::string(crashHomeVariable) + "=" + home.path().string();
        const std::string atSetting = std::string(crashAtVariable) + "=" + point;
        char* const arguments[] = {const_cast<char*>("crash-child"), nullptr};
        char* const environment[] = {const_cast<char*>(homeSetting.c_str()),
                                     const_cast<char*>(atSetting.c_str()), nullptr};
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execve("/proc/self/exe", arguments, environment);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        if (std::string(point) == "before") {
            EXPECT_EQ(readText(home.paths().stateFile()), oldText);
            EXPECT_EQ(DesiredState::load(home.paths()), old);
        } else {
            EXPECT_EQ(readText(home.paths().stateFile()), next.toJson().dump(2) + "\n");
            EXPECT_EQ(DesiredState::load(home.paths()), next);
        }
        next.save(home.paths());
        EXPECT_EQ(DesiredState::load(home.paths()), next);
    }
}

TEST(DesiredState, WishTexts) {
    EXPECT_EQ(rawValue(DesiredState::Want::running), "running");
    EXPECT_EQ(rawValue(DesiredState::Want::stopped), "stopped");
    EXPECT_EQ(wantFromRawValue("running"), DesiredState::Want::running);
    EXPECT_EQ(wantFromRawValue("stopped"), DesiredState::Want::stopped);
    EXPECT_EQ(wantFromRawValue("Stopped"), std::nullopt);
    EXPECT_EQ(wantFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace vesk
