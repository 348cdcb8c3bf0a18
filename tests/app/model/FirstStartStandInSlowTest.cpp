// The setup run's first start of the stack, and a wipe from the app with the data kept and
// brought back, against the stand-in Mac with a real PostgreSQL behind the postgres service.
#include "app/model/AppModel.h"
#include "tests/app/support/HomeFor.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string installCode = "ic_7Hq2Lw9Zx4Rt6Yp1";

// A release whose stack runs the four services the app waits for, its data in volumes.
nlohmann::json plainRelease() {
    // Image names are read out of the payload instead of being typed again, so the compose text
    // and the release's own list cannot drift apart. The worker service takes its image from the
    // entry called "workers", in the plural. Only core and postgres get volumes, and both volumes
    // are declared at the end of the text.
    nlohmann::json payload = test::ReleasePayload::stack();
    const auto& images = payload["images"];
    payload["compose"] =
        "services:\n"
        "  core:\n    image: " + images["core"].get<std::string>() +
        "\n    restart: unless-stopped\n    volumes: [\"workspace:/workspace\"]\n"
        "  keyproxy:\n    image: " + images["keyproxy"].get<std::string>() +
        "\n    restart: unless-stopped\n"
        "  postgres:\n    image: " + images["postgres"].get<std::string>() +
        "\n    restart: unless-stopped\n    volumes: [\"pgdata:/var/lib/postgresql/data\"]\n"
        "  worker:\n    image: " + images["workers"].get<std::string>() +
        "\n    restart: unless-stopped\n"
        "volumes:\n  workspace:\n  pgdata:\n";
    // Has to follow the last edit of the payload, because it works on the payload as it stands at
    // this call. A change made below it would not be covered.
    test::ReleasePayload::reseal(payload);
    return payload;
}

using test::HomeFor;

class FirstStartOnStandIn : public ::testing::Test {
protected:
    test::ModelWorld world;
    test::StandInMac mac{world.home};
    // One server shared between tests, so what a test leaves behind can reach the next one. That
    // is why SetUp calls useDatabase again and TearDown clears the role's password.
    const test::PostgresServer& server = test::PostgresServer::shared();
    const Paths paths = world.paths();

    // Puts the machine, the database and the look of core in place before a test builds its model.
    // A healthy core lets the wait for the page end; a test that wants a failing start calls onUp
    // again with another look. The runner is swapped here, ahead of world.make(), so that the
    // model is built with it.
    void SetUp() override {
        mac.makeMachine();
        mac.useDatabase(server);
        mac.onUp("core", test::ServiceLook::healthy());
        world.runner = std::make_shared<SystemRunner>();
    }
    // The vesk role belongs to the shared server and outlives the test, and its password would
    // otherwise still be set when the next test starts.
    void TearDown() override { server.execute("postgres", "alter role vesk with password null"); }

    // The model; the check and the start-at-boot steps stand in as done.
    AppModel& make() {
        AppModel& model = world.make();
        AppModelAccess access(model);
        for (SetupStep step : {SetupStep::check, SetupStep::boot}) {
            // The step is captured by copy because the loop variable is gone by the time the
            // coroutine runs. The AppModelAccess is made anew inside for the same reason: the
            // outer one is a local of make().
            access.standIn(step, [&model, step]() -> QCoro::Task<> {
                AppModelAccess(model).step(step, StepState::done("ready"));
                co_return;
            });
        }
        return model;
    }
};

// Runs the whole setup, not just the stack step, and checks the result in several places: the
// model's steps, the desired state read back from disk, the env file and the commands the Mac
// received.
TEST_F(FirstStartOnStandIn, SetupRunsToTheEndAndALinksStackEnvKeepsItsLines) {
    world.installRelease(plainRelease());
    // An install-code link made stack.env before setup.
    world.home.write(fs::relative(paths.stackEnv(), world.home.path()),
                     "VESK_INSTALL_CODE=" + installCode + "\n", 0600);
    AppModel& model = make();
    test::finish(model, model.setUp());

    // Fatal on purpose, with the step's words in the message: if the stack step did not finish,
    // the checks below would fail without telling why.
    ASSERT_EQ(model.steps().at(SetupStep::stack).which, StepState::Case::done)
        << model.steps().at(SetupStep::stack).words;
    EXPECT_EQ(model.steps().at(SetupStep::stack).words, "Vesk's page is at http://127.0.0.1:8420/");
    EXPECT_TRUE(model.desired().setupDone);
    // Loaded from disk again, so these checks cover what a later launch of the app would find and
    // not only what the model holds in memory.
    const DesiredState saved = DesiredState::load(paths);
    EXPECT_TRUE(saved.setupDone);
    EXPECT_EQ(saved.startedStack, true);
    EXPECT_EQ(saved.want, DesiredState::Want::running);
    const std::string env = test::readText(paths.stackEnv());
    // The line end is part of the text looked for, so a value with something appended to it would
    // not match. For the password only the key is checked, since the test does not choose its
    // value.
    EXPECT_THAT(env, HasSubstr("VESK_INSTALL_CODE=" + installCode + "\n"));
    EXPECT_THAT(env, HasSubstr("POSTGRES_PASSWORD="));
    EXPECT_THAT(env, HasSubstr("VESK_PORT=8420\n"));
    EXPECT_FALSE(fs::exists(paths.releaseEnv()));
    EXPECT_TRUE(model.release().has_value());
    EXPECT_FALSE(mac.callsMatching("compose .* up --detach").empty());
}

TEST_F(FirstStartOnStandIn, AGuardedReleaseWritesItsReleaseEnvAndChosenStackFile) {
    world.installRelease(test::ReleasePayload::guarded());
    AppModel& model = make();
    // Runs the stack step alone. The argument says that the change lock counts as held, which
    // matters only when a kept copy is to be brought back.
    test::finish(model, AppModelAccess(model).startStack(true));

    ASSERT_EQ(model.steps().at(SetupStep::stack).which, StepState::Case::done)
        << model.steps().at(SetupStep::stack).words;
    struct stat info {};
    ASSERT_EQ(::stat(paths.releaseEnv().c_str(), &info), 0);
    // The mask drops the file type bits that stat puts in the same number: a regular file's
    // 0100600 becomes 0600, readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THAT(test::readText(paths.releaseEnv()), HasSubstr("VESK_BASE_IMAGE="));
    EXPECT_TRUE(fs::exists(paths.appliedFile()));
}

// A running Vesk with rows, files and a kept copy of them; then a new, empty machine as a wipe
// leaves it, with the copy waiting to come back.
class BringingBack : public FirstStartOnStandIn {
protected:
    const std::string password = "0a1b2c3d";
    std::vector<std::string> people;
    fs::path folder;

    // The order matters. The rows are read while the first Vesk still exists, then the copy is
    // saved, and the machine is deleted only after the save has worked. A fatal failure in here
    // makes GoogleTest skip the test body, so no test runs against a half-made state.
    void SetUp() override {
        FirstStartOnStandIn::SetUp();
        test::runningVesk(world.home, mac, server, password);
        people = server.rows("vesk", "people");
        SystemRunner runner;
        auto [saved, reason] = KeptData(paths).save(runner, nullptr, nullptr,
                                                    std::string("20250131091500"), 1'717'200'000);
        ASSERT_TRUE(saved) << reason;
        folder = *saved;
        mac.deleteMachine();
        mac.makeMachine();
        mac.useDatabase(server);
        // Proves that the second useDatabase left no tables, so rows found later can only have
        // come out of the kept copy.
        ASSERT_TRUE(server.tables("vesk").empty());
        world.installRelease(plainRelease());
        DesiredState desired;
        desired.wipedAt = 1'717'200'000;
        desired.save(paths);
    }

    // The model with the waiting copy to bring back; the words of the stack step it shows are
    // collected as they change.
    AppModel& makeBringingBack(std::vector<std::string>& words) {
        AppModel& model = make();
        // The copy is looked up on disk and not taken from the folder member, so the tests also
        // depend on waiting() finding what SetUp saved. The vector is captured by reference and
        // must live for as long as the steps can still change.
        AppModelAccess(model).restoreFrom(KeptData(paths).waiting());
        QObject::connect(&model, &AppModel::stepsChanged, [&model, &words] {
            auto entry = model.steps().find(SetupStep::stack);
            if (entry != model.steps().end()) {
                words.push_back(entry->second.words);
            }
        });
        return model;
    }
};

TEST_F(BringingBack, TheCopyComesBackOnceEvenWhenTheStartFailsAfterIt) {
    // Core exits with code 1 after the containers are brought up, so the failure comes when the
    // data is already back. This replaces the healthy look from the base SetUp.
    mac.onUp("core", {"exited", "", 1, std::string("the core's image is missing"), {}});
    std::vector<std::string> words;
    AppModel& model = makeBringingBack(words);
    EXPECT_THROW(test::finish(model, AppModelAccess(model).startStack(true)), SetupError);

    EXPECT_EQ(server.rows("vesk", "people"), people);
    EXPECT_EQ(test::readText(mac.volume("vesk_keys") / "identity.key"), "key\n");
    EXPECT_THAT(words, Contains(StartsWith("Bringing back your Vesk. ")));
    // The start counts as made although it failed, and the copy's manifest gets its restoredAt.
    // The two together keep the second try from bringing old data over newer data.
    EXPECT_EQ(DesiredState::load(paths).startedStack, true);
    const auto marked = KeptData::readManifest(folder);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->restoredAt.has_value());
    EXPECT_FALSE(KeptData(paths).waiting().has_value());

    // Try again: the start goes on without bringing anything back a second time.
    mac.onUp("core", test::ServiceLook::healthy());
    // Counted before the second try and compared afterwards, so the check holds however many
    // helper calls the first bring-back needed.
    const std::size_t restores = mac.callsMatching(KeptData::restoreName).size();
    test::finish(model, AppModelAccess(model).startStack(true));
    EXPECT_EQ(model.steps().at(SetupStep::stack).which, StepState::Case::done);
    EXPECT_EQ(mac.callsMatching(KeptData::restoreName).size(), restores);
    EXPECT_EQ(server.rows("vesk", "people"), people);
}

TEST_F(BringingBack, ADamagedCopyIsLeftAsItWas) {
    test::Tree before = test::tree(folder);
    world.home.write(fs::relative(folder / "database.dump", world.home.path()), "damaged", 0600);
    // Taken after the dump is overwritten, because the comparison at the end is about what the
    // start does to the copy and not about the damage done here.
    before = test::tree(folder);
    std::vector<std::string> words;
    AppModel& model = makeBringingBack(words);
    const std::string name = folder.filename().string();
    // A try block instead of EXPECT_THROW, because the message itself is checked. Its beginning
    // and its end are matched separately; the reason in the parentheses between them is left open.
    try {
        test::finish(model, AppModelAccess(model).startStack(true));
        ADD_FAILURE() << "the start went on";
    } catch (const SetupError& error) {
        EXPECT_THAT(error.what(), StartsWith("Your Vesk could not be brought back ("));
        EXPECT_THAT(error.what(),
                    HasSubstr("). The kept copy is untouched in ~/Library/Application "
                              "Support/Vesk/kept-data/" + name +
                              ". Press Try again, or choose Start fresh."));
    }
    EXPECT_EQ(test::tree(folder), before);
    EXPECT_TRUE(KeptData(paths).waiting().has_value());
    // No restore helper ran and the database has no tables, so the damage was noticed before any
    // data was put in. The copy is still waiting, which leaves another try possible.
    EXPECT_TRUE(mac.callsMatching(KeptData::restoreName).empty());
    EXPECT_TRUE(server.tables("vesk").empty());
}

// The whole story once: a backup into Documents, a wipe that keeps the data, and the start
// afterwards that brings it back.
TEST_F(FirstStartOnStandIn, AWipeThatKeepsTheDataAndTheStartThatBringsItBack) {
    HomeFor home(world.home.path());
    test::runningVesk(world.home, mac, server, "0a1b2c3d");
    const auto people = server.rows("vesk", "people");
    world.installRelease(plainRelease());
    // The release's stack file replaces the one the running Vesk was started with.
    world.home.write(fs::relative(paths.stackFile(), world.home.path()), test::keptDataStack);
    DesiredState desired;
    desired.setupDone = true;
    desired.startedStack = true;
    desired.want = DesiredState::Want::running;
    desired.save(paths);
    AppModel& model = make();

    test::finish(model, model.saveBackupBeforeWipe());
    EXPECT_TRUE(model.backupSaved()) << model.backupNote().value_or("");
    // Fatal because the next line reads the first element, which does not exist when nothing was
    // revealed.
    ASSERT_EQ(world.fileRevealer->revealed().size(), 1u);
    EXPECT_EQ(world.fileRevealer->revealed()[0].parent_path(), world.home.path() / "Documents");

    test::finish(model, model.wipeLinux());
    ASSERT_EQ(model.wipePhase().which, AppModel::WipePhase::Case::finished);
    // A copy, not a reference: the path in it is needed at the very end, after startAfterWipe()
    // has run and may have changed the phase.
    const LinuxWipe::Report report = *model.wipePhase().report;
    ASSERT_TRUE(report.kept.has_value()) << report.summary();
    EXPECT_TRUE(model.bringBack());
    EXPECT_FALSE(mac.machineExists());
    EXPECT_FALSE(model.desired().setupDone);

    // The new machine's database starts empty.
    mac.useDatabase(server);
    // The test makes no new machine, and the one before is gone as checked above, so this call has
    // to get from no machine to a running stack with the rows back.
    test::finish(model, model.startAfterWipe());

    ASSERT_EQ(model.steps().at(SetupStep::stack).which, StepState::Case::done)
        << model.steps().at(SetupStep::stack).words;
    EXPECT_EQ(server.rows("vesk", "people"), people);
    EXPECT_TRUE(model.desired().setupDone);
    // Neither the wipe's time nor a copy to restore is left over, so a later start has nothing
    // more to bring back.
    EXPECT_FALSE(DesiredState::load(paths).wipedAt.has_value());
    EXPECT_FALSE(model.restoreFrom().has_value());
    EXPECT_THAT(world.appLog(), Contains("Brought back the Vesk kept at " + report.kept->string()));
}

TEST_F(FirstStartOnStandIn, AKeepThatFailsRemovesNothingAndTheModelKeepsWhatItKnew) {
    test::runningVesk(world.home, mac, server, "0a1b2c3d");
    const auto people = server.rows("vesk", "people");
    DesiredState desired;
    desired.setupDone = true;
    desired.startedStack = true;
    desired.want = DesiredState::Want::running;
    desired.save(paths);
    AppModel& model = make();
    // These words differ from the ones a real start writes, so finding them unchanged at the end
    // shows that the model kept this entry and did not make a new one.
    AppModelAccess(model).step(SetupStep::stack, StepState::done("Vesk's page is at here"));
    // Makes saving the data fail in the middle of the wipe. The list of fired faults is checked
    // below, since without it the test could pass with pg_dump never having been called.
    mac.fault(test::Fault::fails("pg_dump", 1, "pg_dump: error: connection refused\n"));

    test::finish(model, model.wipeLinux());

    ASSERT_EQ(model.wipePhase().which, AppModel::WipePhase::Case::finished);
    // A failed keep is reported through the phase and not thrown: the wipe counts as finished,
    // with a report that nothing was removed.
    EXPECT_TRUE(model.wipePhase().report->nothingRemoved()) << model.wipePhase().report->summary();
    EXPECT_EQ(mac.faultsFired(), std::vector<int>{1});
    EXPECT_TRUE(mac.machineExists());
    EXPECT_EQ(server.rows("vesk", "people"), people);
    EXPECT_EQ(model.steps().at(SetupStep::stack), StepState::done("Vesk's page is at here"));
    EXPECT_TRUE(KeptData(paths).copies().empty());
    EXPECT_FALSE(model.busy().has_value());
}

} // namespace
} // namespace vesk
