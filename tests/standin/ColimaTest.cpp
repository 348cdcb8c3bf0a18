#include "tests/standin/StandInFixture.h"

#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Finds where each top-level key stands in the text and sorts by that position: {"b":1,"a":2} has
// "b": at 1 and "a": at 7, so the result is b, a. Text that does not parse gives an empty list.
std::vector<std::string> keysInOrder(const std::string& compactJson) {
    // The order of keys as printed: nlohmann sorts its objects, so read them off the text.
    std::vector<std::string> keys;
    const auto parsed = parseJson(compactJson);
    if (!parsed) {
        return keys;
    }
    std::vector<std::pair<size_t, std::string>> found;
    for (const auto& [key, _] : parsed->items()) {
        // The colon straight after the closing quote keeps a value that equals the key from
        // matching; it also means the text must have no blank before its colons.
        found.emplace_back(compactJson.find("\"" + key + "\":"), key);
    }
    std::sort(found.begin(), found.end());
    for (auto& [_, key] : found) {
        keys.push_back(key);
    }
    return keys;
}

class Colima : public StandInFixture {
protected:
    void SetUp() override {} // each test makes the machine it needs
};

TEST_F(Colima, StatusAnswersAsColimaDoesForEachStateOfTheMachine) {
    const std::string stoppedError = Text::trim(fixture("machine/status-stopped.stderr.txt"));

    // No machine yet, then a stopped one: both answer "not running" on standard error.
    for (bool made : {false, true}) {
        // The first pass runs with no machine at all; the second makes one and leaves it stopped,
        // which is what the false asks for.
        if (made) {
            mac.makeMachine({4, 8, 80}, false);
        }
        const CommandResult result = mac.run(machine.status());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(Text::trim(result.error), stoppedError);
        EXPECT_FALSE(Machine::parseStatus(result).running);
    }

    mac.startMachine();
    const CommandResult result = mac.run(machine.status());
    ASSERT_TRUE(result.ok()) << result.error;
    // One compact line with the keys of the real record, in its order.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
    EXPECT_EQ(keysInOrder(Text::trim(result.output)),
              keysInOrder(Text::trim(fixture("machine/status-vz.json"))));
    // The sizes must come back as makeMachine was given them: 4 CPUs, 8 GiB of memory and 80 GiB
    // of disk.
    const Machine::Status status = Machine::parseStatus(result);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.cpus, 4);
    EXPECT_EQ(status.memoryGiB, 8.0);
    EXPECT_EQ(status.diskGiB, 80.0);
    EXPECT_EQ(status.socket, "unix://" + paths.dockerSocket().string());
}

TEST_F(Colima, StartStopAndDeleteMoveTheMachineAndItsFolders) {
    // The system's own builders speak colima's flags (--cpu, not --cpus).
    CommandResult made = mac.run(Machine{paths, MacChip::intel}.create({2, 6, 60}));
    ASSERT_TRUE(made.ok()) << made.error;
    EXPECT_TRUE(machine.exists());
    const Machine::Status status = Machine::parseStatus(mac.run(machine.status()));
    EXPECT_EQ(status.cpus, 2);
    EXPECT_EQ(status.memoryGiB, 6.0);
    EXPECT_EQ(status.diskGiB, 60.0);
    EXPECT_TRUE(fs::exists(paths.dockerSocket()));

    // Docker's data goes with the machine's disk: volumes and containers survive a stop and a
    // start, and what ran with a restart policy runs again.
    mac.writeStack(smallStack);
    mac.startStack();
    ASSERT_TRUE(docker({"run", "-d", "--name", "db", "postgres:16.4"}).ok());

    EXPECT_TRUE(mac.run(machine.stop()).ok());
    EXPECT_FALSE(mac.machineRunning());
    EXPECT_FALSE(fs::exists(paths.dockerSocket()));
    // The containers are still on record while the machine is down, but docker itself cannot be
    // reached, so the volume listing below fails.
    EXPECT_EQ(containerNamed("db").state, "exited");
    EXPECT_EQ(serviceContainer("postgres").state, "exited");
    EXPECT_FALSE(docker({"volume", "ls", "--quiet"}).ok());

    EXPECT_TRUE(mac.run(machine.start()).ok());
    EXPECT_EQ(docker({"volume", "ls", "--quiet"}).output, "vesk_code\nvesk_data\nvesk_pgdata\n");
    EXPECT_EQ(containerNamed("db").state, "exited"); // run -d gave it no restart policy
    EXPECT_EQ(serviceContainer("postgres").state, "running");
    EXPECT_EQ(serviceContainer("postgres").health, "healthy");
    // code-init is a one-shot that has run to its end, so exited is its proper state here, unlike
    // that of postgres.
    EXPECT_EQ(serviceContainer("code-init").state, "exited");

    // delete --data takes the machine's folders and everything inside Docker.
    EXPECT_TRUE(colima({"stop", "--force", "--profile", "vesk"}).ok());
    EXPECT_TRUE(colima({"delete", "--force", "--data", "--profile", "vesk"}).ok());
    EXPECT_FALSE(machine.exists());
    // The disk lies under _lima/_disks, outside the profile's own folder, so both places are
    // looked at.
    for (const auto& folder : {paths.colimaHome() / "vesk", paths.colimaHome() / "_lima" /
                                                                "_disks" / "colima-vesk"}) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(mac.volumes().empty());
    EXPECT_TRUE(mac.containers().empty());
    EXPECT_TRUE(mac.images().empty());
    // A second delete finds no machine and fails, so a caller cannot take status 1 alone as a sign
    // that something is left over.
    const CommandResult again = colima({"delete", "--force", "--profile", "vesk"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.error, HasSubstr("does not exist"));
}

TEST_F(Colima, ListPrintsColimasColumns) {
    // The sample's machine, so that the columns come out as wide as there.
    mac.makeMachine({4, 4, 100});
    const CommandResult result = colima({"list", "--profile", "vesk"});
    ASSERT_TRUE(result.ok()) << result.error;
    const auto printed = Text::lines(result.output);
    const auto real = Text::lines(fixture("standin/colima-list.txt"));
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], real[0]);
    // The sample's row is for the profile default, seven letters long. Its name is cut off and
    // vesk with three blanks put in its place, also seven characters, so the columns after it keep
    // their positions.
    EXPECT_EQ(printed[1], "vesk   " + real[1].substr(std::string("default").size()));

    mac.stopMachine();
    EXPECT_THAT(colima({"list", "--profile", "vesk"}).output, HasSubstr("vesk       Stopped"));
}

TEST_F(Colima, SshSeesUsersOnlyWhenTheMacsFoldersAreShared) {
    mac.makeMachine();
    const CommandResult hidden = mac.run(machine.listsMacFolders());
    // ls ends with 2 when a path it was given cannot be reached. sharedFolders takes this failure
    // as nothing to report and gives no sentence.
    EXPECT_EQ(hidden.status, 2);
    EXPECT_EQ(hidden.error, "ls: cannot access '/Users': No such file or directory\n");
    EXPECT_EQ(Machine::sharedFolders(hidden), std::nullopt);

    mac.showMacFolders(true);
    const CommandResult shown = mac.run(machine.listsMacFolders());
    EXPECT_TRUE(shown.ok());
    EXPECT_EQ(Machine::sharedFolders(shown), std::string(Machine::sharedFoldersSentence));

    mac.stopMachine();
    EXPECT_THAT(mac.run(machine.listsMacFolders()).error, HasSubstr("is not running"));
}

TEST_F(Colima, RefusesLoudlyWhatItDoesNotKnow) {
    mac.makeMachine();
    // A refusal must fail and also say what it stumbled over; named is the piece of the error text
    // that shows it.
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    };
    // The list mixes unknown flags and commands, a profile left out or wrong, a delete that lacks
    // --force and a size that is not a number. The stop and delete cases would show in the
    // machine's state if they went through.
    const std::vector<Case> cases{
        {{"start", "--cpus", "4", "--profile", "vesk"}, "unknown flag: --cpus"},
        {{"stop", "--profile", "vesk", "--grace"}, "unknown flag: --grace"},
        {{"status", "--json"}, "only the profile vesk"},
        {{"status", "--json", "--profile", "other"}, "'other'"},
        {{"prune", "--profile", "vesk"}, "unknown command 'prune'"},
        {{"delete", "--profile", "vesk"}, "without --force"},
        {{"start", "--memory", "lots", "--profile", "vesk"}, "\"lots\""},
    };
    for (const auto& c : cases) {
        const CommandResult result = colima(c.arguments);
        EXPECT_NE(result.status, 0) << c.named;
        EXPECT_THAT(result.error, HasSubstr(c.named));
    }
    // Nothing of the refused commands happened.
    EXPECT_TRUE(mac.machineRunning());
    // The machine still has the 4 CPUs it was made with, so neither refused start changed its
    // size.
    EXPECT_EQ(Machine::parseStatus(mac.run(machine.status())).cpus, 4);
}

} // namespace
} // namespace vesk::test
