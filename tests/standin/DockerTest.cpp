#include "tests/standin/StandInFixture.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <gmock/gmock.h>

namespace vesk::test {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace docker_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Gathers the names alone, in the order items() yields them, so two objects can be compared by
// shape while their values differ.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

using Docker = StandInFixture;

TEST_F(Docker, AnswersOnlyOnTheMachinesSocketWhileTheMachineRuns) {
    const CommandResult up = mac.run(stack.dockerReachable());
    ASSERT_TRUE(up.ok()) << up.error;
    EXPECT_EQ(up.output, "28.5.1\n");

    // The refusal names the socket path, so the text is built from paths and follows the temporary
    // home.
    const std::string refused = "Cannot connect to the Docker daemon at unix://" +
                                paths.dockerSocket().string() +
                                ". Is the docker daemon running?\n";
    // Compose gets a stack file here, yet its refusal below must be the same text as plain
    // docker's: the engine's absence decides, not the file.
    mac.writeStack(smallStack);
    mac.stopMachine();
    const CommandResult down = mac.run(stack.dockerReachable());
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(down.error, refused);
    EXPECT_EQ(compose({"ps", "--all", "--format", "json"}).error, refused);

    // Another Docker socket is not this machine's, even while it runs.
    mac.startMachine();
    // The machine runs again and just DOCKER_HOST differs from the command that succeeded at the
    // top, so the refusal can come from nothing but the address.
    Command elsewhere = stack.dockerReachable();
    elsewhere.environment["DOCKER_HOST"] = "unix:///var/run/docker.sock";
    EXPECT_THAT(mac.run(elsewhere).error,
                HasSubstr("Cannot connect to the Docker daemon at unix:///var/run/docker.sock"));
}

TEST_F(Docker, VolumesCarryTheirLabelsAndTheRealShapes) {
    // As the kept data's bring-back makes a volume, and one of another project.
    ASSERT_TRUE(docker({"volume", "create", "--label", "com.docker.compose.project=vesk", "--label",
                        "com.docker.compose.volume=core-data", "vesk_core-data"})
                    .ok());
    // This one has no labels, which gives the filtered listing below something to leave out.
    ASSERT_TRUE(docker({"volume", "create", "other"}).ok());
    mac.writeFile("vesk_core-data", "notes/a.txt", "kept");

    const CommandResult inspected = docker({"volume", "inspect", "vesk_core-data"});
    ASSERT_TRUE(inspected.ok()) << inspected.error;
    // Both parses must succeed before the results are dereferenced, and inspect must print an
    // array with one entry before [0] is read.
    const auto printed = parseJson(inspected.output);
    const auto real = parseJson(fixture("standin/volume-inspect.json"));
    ASSERT_TRUE(printed && real);
    ASSERT_EQ(printed->size(), 1u);
    // The recorded output is compared by key names alone, since values such as the volume's name
    // belong to the recording.
    EXPECT_EQ(keysOf((*printed)[0]), keysOf((*real)[0]));
    EXPECT_EQ((*printed)[0]["Labels"]["com.docker.compose.volume"], "core-data");

    // The name vesk_code was not created in this test, so inspect has to end with 1 and docker's
    // own wording.
    const CommandResult missing = docker({"volume", "inspect", "vesk_code"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.error, "Error response from daemon: get vesk_code: no such volume\n");

    EXPECT_EQ(docker({"volume", "ls", "--quiet", "--filter",
                      "label=com.docker.compose.project=vesk"})
                  .output,
              "vesk_core-data\n");
    // Without the filter both volumes appear, sorted by name: "other" comes first although it was
    // created second.
    EXPECT_EQ(docker({"volume", "ls", "--quiet"}).output, "other\nvesk_core-data\n");

    // A volume in use stays; --force only forgives a missing name.
    ASSERT_TRUE(docker({"create", "--name", "user", "-v", "other:/v", "base:1", "true"}).ok());
    // One call meets both cases. "gone" is forgiven because of --force, but "other" is mounted by
    // the container "user", which was created and not started, so the whole call still ends with
    // 1.
    const CommandResult inUse = docker({"volume", "rm", "--force", "other", "gone"});
    EXPECT_EQ(inUse.status, 1);
    EXPECT_THAT(inUse.error, HasSubstr("remove other: volume is in use"));
    // The same missing name without --force is a failure.
    EXPECT_EQ(docker({"volume", "rm", "gone"}).status, 1);
    const CommandResult removed = docker({"volume", "rm", "--force", "vesk_core-data", "gone"});
    EXPECT_TRUE(removed.ok());
    // Only the volume that was really removed is printed; the forgiven name leaves no line.
    EXPECT_EQ(removed.output, "vesk_core-data\n");
    EXPECT_THAT(mac.volumes(), ElementsAre("other"));
}

TEST_F(Docker, TheCheckRunsNetworkAndDatabaseComeAndGo) {
    const CommandResult network =
        docker({"network", "create", "--internal", "vesk-check-net"}, 30);
    ASSERT_TRUE(network.ok()) << network.error;
    // The command prints the network's full id of 64 characters and a newline, which trim takes
    // off before counting.
    EXPECT_EQ(Text::trim(network.output).size(), 64u);
    EXPECT_THAT(docker({"network", "create", "--internal", "vesk-check-net"}).error,
                HasSubstr("network with name vesk-check-net already exists"));

    const CommandResult database = docker(
        {"run", "-d", "--name", "vesk-check-db", "--network", "vesk-check-net", "--tmpfs",
         "/var/lib/postgresql:rw,size=2g", "--shm-size", "256m", "-e", "POSTGRES_USER=vesk", "-e",
         "POSTGRES_DB=vesk", "-e", "POSTGRES_PASSWORD=tulip", "postgres:16.4"});
    ASSERT_TRUE(database.ok()) << database.error;
    // With -d the call returns while the container goes on running, and the exec below needs it in
    // that state.
    EXPECT_EQ(containerNamed("vesk-check-db").state, "running");
    EXPECT_TRUE(docker({"exec", "vesk-check-db", "pg_isready", "-U", "vesk", "-d", "vesk"}).ok());
    // The database is still attached, so the network can't go yet. That is why the clean-up below
    // removes the containers first and the network second.
    EXPECT_THAT(docker({"network", "rm", "vesk-check-net"}).error,
                HasSubstr("has active endpoints"));

    // A container on a network that is not there is refused.
    EXPECT_THAT(docker({"run", "--name", "x", "--network", "nowhere", "base:1", "true"}).error,
                HasSubstr("network nowhere not found"));

    // The clean-up: rm --force forgives the check box that never ran.
    EXPECT_TRUE(docker({"rm", "-f", "vesk-check", "vesk-check-db"}).ok());
    EXPECT_TRUE(docker({"network", "rm", "vesk-check-net"}).ok());
    EXPECT_THAT(mac.networks(), IsEmpty());
    // This also shows that the refused run above left no container named "x" behind.
    EXPECT_THAT(mac.containers(), IsEmpty());
    EXPECT_THAT(docker({"network", "rm", "vesk-check-net"}).error,
                HasSubstr("network vesk-check-net not found"));
}

TEST_F(Docker, ContainersRunTheirProgramsAndEndWithTheirStatus) {
    // The program writes to both streams and ends with 3, so one run shows that the streams stay
    // apart and that the program's status becomes docker's status.
    const CommandResult attached =
        docker({"run", "--rm", "--network", "none", "--entrypoint", "sh", "base:1", "-c",
                "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(attached.status, 3);
    EXPECT_EQ(attached.output, "out\n");
    // This is the first use of base:1, so the pull is reported. Those lines go to standard error
    // ahead of the program's own "err", which leaves standard output to the program alone.
    EXPECT_EQ(attached.error, "Unable to find image 'base:1' locally\n"
                              "1: Pulling from base\n"
                              "Status: Downloaded newer image for base:1\n"
                              "err\n");
    EXPECT_THAT(mac.containers(), IsEmpty()); // --rm
    // --rm takes the container away but not the image it pulled, so the create below prints
    // nothing but the new id.
    EXPECT_THAT(mac.images(), ElementsAre("base:1"));

    const CommandResult created = docker(
        {"create", "--name", "job", "--entrypoint", "sh", "base:1", "-c", "echo ran; exit 0"});
    ASSERT_TRUE(created.ok()) << created.error;
    // create prints the full id on standard output, and it must be the one the engine's record
    // holds.
    EXPECT_EQ(Text::trim(created.output), containerNamed("job").id);
    EXPECT_EQ(containerNamed("job").state, "created");
    // The command was fixed when the container was created. start --attach runs it, passes on its
    // output and returns its status, and the container stays behind as "exited".
    const CommandResult started = docker({"start", "--attach", "job"});
    EXPECT_TRUE(started.ok());
    EXPECT_EQ(started.output, "ran\n");
    EXPECT_EQ(containerNamed("job").state, "exited");

    // Standard error is matched by a part of its text, since a pull notice or other wording may
    // stand around it.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    };
    // The status tells who failed: 127 when the container's program can't be found, 125 when
    // docker refuses to create the container, and 1 when start or rm names a container that isn't
    // there. The name conflict relies on "job" from above, which has exited but still holds its
    // name.
    const std::vector<Case> cases{
        {{"run", "--rm", "base:1", "python", "manage.py"},
         127,
         "exec: \"python\": executable file not found in $PATH"},
        {{"run", "--rm", "--entrypoint", "/usr/local/bin/vesk-check", "code:1"},
         127,
         "stat /usr/local/bin/vesk-check: no such file or directory"},
        {{"create", "--name", "backup", "--network", "none", "-v", "vesk_data:/v:ro", "", "true"},
         125,
         "invalid reference format"},
        {{"create", "--name", "job", "base:1", "true"},
         125,
         "The container name \"/job\" is already in use"},
        {{"start", "--attach", "nothing"}, 1, "No such container: nothing"},
        {{"rm", "nothing"}, 1, "No such container: nothing"},
    };
    for (const auto& c : cases) {
        const CommandResult result = docker(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.said;
        EXPECT_THAT(result.error, HasSubstr(c.said));
    }
    // The same rm ended with 1 in the table; --force turns the missing name into a success.
    EXPECT_TRUE(docker({"rm", "--force", "nothing"}).ok());
}

TEST_F(Docker, CopiesFollowDockersRules) {
    mac.writeFile("vesk_data", "top.txt", "top");
    // The mode 0600 differs from usual defaults, so the check after the copy can tell a kept mode
    // from a newly given one.
    mac.writeFile("vesk_data", "inner/deep.txt", "deep", 0600);
    // The container is created and never started: the copies below work on it in that state. Its
    // volume is mounted read-only, which the refused copy in the table depends on.
    ASSERT_TRUE(docker({"create", "--name", "box", "--network", "none", "-v", "vesk_data:/v:ro",
                        "base:1", "true"})
                    .ok());
    // Only "existing" is made beforehand. Whether the target is already there decides where docker
    // puts a copied folder, so "fresh" must stay absent until the first copy.
    const fs::path mac_ = home.path() / "copies";
    fs::create_directories(mac_ / "existing");

    // A folder to a path that is not there becomes that folder.
    ASSERT_TRUE(docker({"cp", "box:/v", (mac_ / "fresh").string()}).ok());
    EXPECT_EQ(readText(mac_ / "fresh" / "inner" / "deep.txt"), "deep");
    EXPECT_EQ(modeOf(mac_ / "fresh" / "inner" / "deep.txt"), 0600u);
    // A folder into a folder that is there lands inside it; "/." copies only its contents.
    ASSERT_TRUE(docker({"cp", "box:/v", (mac_ / "existing").string()}).ok());
    // The folder's own name is kept here, which gives existing/v/top.txt; the "/." copy below
    // gives existing/top.txt.
    EXPECT_TRUE(fs::exists(mac_ / "existing" / "v" / "top.txt"));
    ASSERT_TRUE(docker({"cp", "box:/v/.", (mac_ / "existing").string()}).ok());
    EXPECT_TRUE(fs::exists(mac_ / "existing" / "top.txt"));
    // A file to a file; and into the container (not into its read-only volume).
    ASSERT_TRUE(docker({"cp", "box:/v/top.txt", (mac_ / "one.txt").string()}).ok());
    EXPECT_EQ(readText(mac_ / "one.txt"), "top");
    ASSERT_TRUE(docker({"cp", (mac_ / "one.txt").string(), "box:/in"}).ok());
    // The file is read back from the container's own file system, outside the mounted volume.
    EXPECT_EQ(readText(mac.fileInContainer("box", "/in")), "top");

    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    // Several cases use one.txt, which the copy above made: as the source for the read-only
    // volume, and as the file that a folder can't replace. In "no/such/place" the parent is
    // missing too, so the rule that creates an absent target, as with "fresh", doesn't apply.
    const std::vector<Case> cases{
        {{"cp", "box:/v/none", (mac_ / "x").string()},
         "Could not find the file /v/none in container box"},
        {{"cp", (mac_ / "one.txt").string(), "box:/v/top.txt"}, "marked read-only"},
        {{"cp", "box:/v", (mac_ / "one.txt").string()}, "cannot copy a directory to a file"},
        {{"cp", "box:/v", (mac_ / "no" / "such" / "place").string()}, "no such file"},
        {{"cp", "nobox:/v", (mac_ / "x").string()}, "No such container: nobox"},
        {{"cp", (mac_ / "one.txt").string(), (mac_ / "two.txt").string()},
         "must specify at least one container source"},
    };
    for (const auto& c : cases) {
        const CommandResult result = docker(c.arguments);
        // A failed cp ends with 1, unlike a refused create or run, which ends with 125.
        EXPECT_EQ(result.status, 1) << c.said;
        EXPECT_THAT(result.error, HasSubstr(c.said));
    }
}

TEST_F(Docker, ListsAndPruneSeeWhatIsThere) {
    // The three objects differ in what prune may do with them: "db" runs, "idle" was only created,
    // and "spare" has no container attached.
    ASSERT_TRUE(docker({"run", "-d", "--name", "db", "postgres:16.4"}).ok());
    ASSERT_TRUE(docker({"create", "--name", "idle", "base:1", "true"}).ok());
    ASSERT_TRUE(docker({"network", "create", "spare"}).ok());

    const auto ids = Text::lines(docker({"ps", "--all", "--quiet"}).output);
    ASSERT_EQ(ids.size(), 2u);
    // --quiet prints the first 12 characters of the id. "idle" was created after "db" and so comes
    // first.
    EXPECT_EQ(ids[0], containerNamed("idle").id.substr(0, 12)); // newest first
    // Without --all just the running container is listed.
    EXPECT_EQ(Text::lines(docker({"ps", "--quiet"}).output).size(), 1u);
    // The run and the create each pulled their own image, which makes two.
    EXPECT_EQ(Text::lines(docker({"image", "ls", "--all", "--quiet"}).output).size(), 2u);

    // The removals depend on each other: once "idle" is gone, no container uses base:1 any more,
    // so --all removes that image in the same call.
    const CommandResult pruned = docker({"system", "prune", "--all", "--force"});
    ASSERT_TRUE(pruned.ok()) << pruned.error;
    EXPECT_THAT(pruned.output, HasSubstr("Deleted Networks:\nspare\n"));
    EXPECT_THAT(pruned.output, HasSubstr("untagged: base:1"));
    EXPECT_EQ(mac.containers().size(), 1u); // the running one stays, with its image
    EXPECT_THAT(mac.images(), ElementsAre("postgres:16.4"));
    EXPECT_THAT(mac.networks(), IsEmpty());
}

TEST_F(Docker, SignInIsStoredAsDockerStoresItAndTheTokenTravelsOnStandardInput) {
    // The user name and the token come in through Stack, so this checks the command the system
    // itself builds rather than one written for the test.
    const Command login = stack.registryLogin("ann", "ghp_secret");
    const CommandResult in = mac.run(login);
    ASSERT_TRUE(in.ok()) << in.error;
    EXPECT_EQ(in.output, "Login Succeeded\n");
    EXPECT_TRUE(stack.signedInToRegistry());
    // The file holds the token in a form that is easily read back, so only its owner may read it.
    EXPECT_EQ(modeOf(paths.dockerConfig() / "config.json"), 0600u);
    const auto config = parseJson(readText(paths.dockerConfig() / "config.json"));
    // The stored value is user, colon and token in Base64, which is an encoding and hides nothing.
    EXPECT_EQ((*config)["auths"][Stack::registry()]["auth"], Base64::encode("ann:ghp_secret"));

    // The last logged call is the login as long as the checks above run no command through mac; a
    // docker call added in between would be read here instead.
    const Call call = mac.calls().back();
    EXPECT_EQ(call.input, login.input);
    // The token belongs in the input alone. Arguments can be seen in a process list, so the logged
    // line must not contain it.
    EXPECT_THAT(call.line(), Not(HasSubstr("ghp_secret")));

    EXPECT_TRUE(mac.run(stack.registryLogout()).ok());
    // The same question is asked as after the login, so it must follow the stored sign-in and not
    // remember an earlier answer.
    EXPECT_FALSE(stack.signedInToRegistry());
}

TEST_F(Docker, RefusesLoudlyWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    };
    const std::vector<Case> cases{
        {{"--host", "unix:///other", "ps"}, "options before the subcommand (--host)"},
        {{"frobnicate"}, "the subcommand 'frobnicate'"},
        {{"ps", "--format", "json"}, "unknown flag: --format"},
        {{"run", "--privileged", "base:1", "true"}, "unknown flag: --privileged"},
        {{"run", "-v", "data:/v:z", "base:1", "true"}, "the volume mode 'z'"},
        {{"volume", "prune"}, "volume prune"},
        {{"info"}, "info without --format"},
        {{"system", "prune", "--all"}, "without --force"},
        {{"compose", "--file", paths.stackFile().string(), "--project-name", "vesk", "frob"},
         "compose frob"},
    };
    for (const auto& c : cases) {
        const CommandResult result = docker(c.arguments);
        EXPECT_EQ(result.status, 125) << c.named;
        EXPECT_THAT(result.error, HasSubstr(c.named));
        EXPECT_THAT(result.error, HasSubstr("stand-in docker"));
    }
}

} // namespace
} // namespace docker_test
} // namespace vesk::test
