#include "tests/standin/StandInFixture.h"

#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "core/stack/ServiceState.h"

#include <gmock/gmock.h>

#include <regex>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The keys come out in nlohmann's sorted order, so two lists made here compare which keys exist,
// not how they were printed.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// Goes on searching behind the text it has just put in, so a replacement that contains the
// searched text is not replaced again: "a-a" with a turned into aa gives "aa-aa". The searched
// text must not be empty, since an empty one is found at every position and the loop would not
// end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

class Compose : public StandInFixture {
protected:
    void SetUp() override {
        StandInFixture::SetUp();
        mac.writeStack(smallStack, "VESK_INSTALL_CODE=free\n");
    }

    // The tests index into this list by position: code-init is 0, core is 1 and postgres is 2.
    // Services that have ended are in it too.
    std::vector<ServiceState> look() const {
        return ServiceState::parseList(mac.run(stack.ps()).output);
    }
};

TEST_F(Compose, ConfigResolvesAReleaseFileAsComposeDoes) {
    // No machine is needed to read a compose file.
    mac.stopMachine();
    home.write(paths.referenceFile(), fixture("standin/reference.yml"));
    // The release hands code-install the install code from stack.env by name.
    const std::string code = "q7Xm2VbL9sTe-k4";
    home.write(paths.stackEnv(), "VESK_INSTALL_CODE=" + code + "\n", 0600);
    home.write(paths.releaseEnv(), "# Made by Vesk for Mac\nVESK_BASE_IMAGE=ghcr.io/vesk-maker/base:2.4.1\n");
    const Command resolve =
        stack.compose(paths.referenceFile(), {paths.stackEnv(), paths.releaseEnv()},
                      {"config", "--format", "json", "--no-env-resolution"}, 60);
    const CommandResult result = mac.run(resolve);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.error, "");
    const auto printed = parseJson(result.output);
    // The sample holds @STACK@ where the stack's folder belongs. Filling in this test's temporary
    // folder lets the two documents be compared whole.
    const auto model = parseJson(
        replaced(fixture("policy/reference.json"), "@STACK@", paths.stack().string()));
    ASSERT_TRUE(printed && model);
    // The model names each service's env files; Compose reads them into the environment instead
    // and leaves them out, and names them only when it fills in no variable.
    json real = *model;
    // The env_file entries are set aside before they are erased below, because the run with
    // --no-interpolate is compared against them.
    json asWritten = json::object();
    for (auto& [name, service] : real["services"].items()) {
        if (service.contains("env_file")) {
            asWritten[name] = service["env_file"];
            // stack.env holds this one variable, so it is the one entry that reading the file adds
            // to the service's environment.
            service["environment"]["VESK_INSTALL_CODE"] = code;
            service.erase("env_file");
        }
    }
    EXPECT_EQ(*printed, real) << printed->dump(2);
    const CommandResult written = mac.run(
        stack.compose(paths.referenceFile(), {paths.stackEnv(), paths.releaseEnv()},
                      {"config", "--format", "json", "--no-interpolate"}, 60));
    ASSERT_TRUE(written.ok()) << written.error;
    const json writtenModel = parseJson(written.output).value_or(json());
    // Gathers the same shape as asWritten, service name to env_file, so that one comparison
    // catches a service too many as well as one missing.
    json named = json::object();
    for (const auto& [name, service] : writtenModel["services"].items()) {
        if (service.contains("env_file")) {
            named[name] = service["env_file"];
        }
    }
    EXPECT_EQ(named, asWritten);

    // The resolved text is what the stack then runs on: read again, it resolves to itself.
    home.write(paths.stackFile(), result.output);
    const CommandResult again = mac.run(stack.compose(
        paths.stackFile(), {paths.stackEnv(), paths.releaseEnv()},
        {"config", "--format", "json", "--no-env-resolution"}, 60));
    ASSERT_TRUE(again.ok()) << again.error;
    // The parsed documents are compared, not the texts, so spacing plays no part.
    EXPECT_EQ(parseJson(again.output), printed);

    // Without the release's values the variable reads as blank, with Compose's warning.
    const CommandResult blank = mac.run(stack.compose(
        paths.referenceFile(), {paths.stackEnv()}, {"config", "--format", "json"}, 60));
    ASSERT_TRUE(blank.ok()) << blank.error;
    EXPECT_THAT(blank.error,
                HasSubstr("The \\\"VESK_BASE_IMAGE\\\" variable is not set. Defaulting to a blank "
                          "string."));
    const json blankServices = (*parseJson(blank.output))["services"];
    // Leaving out the release's file blanks the image variable and nothing in stack.env: the
    // install code still reaches both services.
    EXPECT_EQ(blankServices["code-install"]["environment"]["VESK_INSTALL_CODE"], code);
    EXPECT_EQ(blankServices["worker"]["environment"]["VESK_INSTALL_CODE"], code);

    EXPECT_TRUE(mac.run(stack.validate()).ok());
    // The bracket is never closed, so the file fails as YAML before its services are looked at.
    // validate reads the stack file, which is why the same command passed a moment ago.
    home.write(paths.stackFile(), "services: [unclosed\n");
    const CommandResult broken = mac.run(stack.validate());
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(broken.error, HasSubstr("yaml:"));
}

TEST_F(Compose, UpStartsTheServicesTheirVolumesAndNetworkAsPsShows) {
    ASSERT_TRUE(compose({"up", "--detach", "--remove-orphans"}).ok());

    const CommandResult listed = mac.run(stack.ps());
    ASSERT_TRUE(listed.ok()) << listed.error;
    const auto lines = Text::lines(listed.output);
    ASSERT_EQ(lines.size(), 3u);
    // One line of the sample is enough, as the question is which keys a record has.
    const auto realKeys = keysOf(*parseJson(Text::lines(fixture("stack/ps-lines.txt"))[0]));
    for (const auto& line : lines) {
        EXPECT_EQ(keysOf(*parseJson(line)), realKeys);
    }
    const auto services = look();
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[0].service, "code-init");
    EXPECT_EQ(services[0].state, "exited"); // a one-shot that ended well
    EXPECT_EQ(services[0].exitCode, 0);
    EXPECT_EQ(services[1].name, "vesk-core-1");
    EXPECT_EQ(services[1].state, "running");
    EXPECT_EQ(services[1].health, ""); // no health check
    EXPECT_EQ(services[2].health, "healthy");
    EXPECT_THAT(services[2].status, HasSubstr("(healthy)"));

    EXPECT_THAT(mac.volumes(), ElementsAre("vesk_code", "vesk_data", "vesk_pgdata"));
    // Compose labels what it creates with the project's name, and the filter picks the volumes by
    // that label.
    EXPECT_THAT(docker({"volume", "ls", "--quiet", "--filter",
                        "label=com.docker.compose.project=vesk"})
                    .output,
                "vesk_code\nvesk_data\nvesk_pgdata\n");
    EXPECT_THAT(mac.networks(), ElementsAre("vesk_default"));
    // The support report's listing is Compose's table.
    const auto table = Text::lines(compose({"ps", "--all"}).output);
    // A header and one row for each of the three services.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_TRUE(Text::startsWith(table[0], "NAME                IMAGE   ")) << table[0];
    EXPECT_THAT(table[3], HasSubstr("postgres:16.4"));
    EXPECT_THAT(mac.images(), ElementsAre("ghcr.io/vesk-maker/base:2.4.1",
                                          "ghcr.io/vesk-maker/core:2.4.1", "postgres:16.4"));

    // stop ends them all; restart of one brings that one back.
    ASSERT_TRUE(mac.run(stack.stop()).ok());
    for (const auto& s : look()) {
        EXPECT_EQ(s.state, "exited") << s.service;
    }
    // Without --all, ps leaves out containers that have ended, so there is no line at all,
    // although look() has just listed them.
    EXPECT_EQ(Text::lines(compose({"ps", "--format", "json"}).output).size(), 0u);
    ASSERT_TRUE(mac.run(stack.restart("postgres")).ok());
    EXPECT_EQ(look()[2].state, "running");

    // A changed service is made again; an orphan goes with --remove-orphans.
    mac.setService("relay", ServiceLook::healthy());
    home.write(paths.stackFile(), replaced(smallStack, "VESK_DATABASE_HOST: postgres",
                                           "VESK_DATABASE_HOST: db"));
    // A container that is made again gets a new id. Both ids are taken before up so that a kept
    // container can be told from a replaced one: the edited variable belongs to core, and postgres
    // must stay as it is.
    const std::string coreBefore = serviceContainer("core").id;
    const std::string postgresBefore = serviceContainer("postgres").id;
    ASSERT_TRUE(mac.run(stack.up()).ok());
    EXPECT_NE(serviceContainer("core").id, coreBefore);
    EXPECT_EQ(serviceContainer("postgres").id, postgresBefore);
    // relay has a container but no entry in the stack file, which makes it an orphan.
    EXPECT_EQ(mac.serviceContainer("relay"), std::nullopt);
}

TEST_F(Compose, UpFailsAsComposeDoesWhenADependencyIsNotWell) {
    // look is the state the service takes when up starts it, and said is the text up must then
    // print.
    struct Case {
        std::string service;
        ServiceLook look;
        std::string said;
    };
    // In this order: compose starts a service again only when it is not running. Compose makes
    // every container before it starts any, so core is there, made but never started.
    const std::vector<Case> cases{
        {"postgres", {"created", "", 0, "failed to set up container networking", {}},
         "Error response from daemon: failed to set up container networking"},
        {"postgres", ServiceLook::unhealthy(),
         "dependency failed to start: container vesk-postgres-1 is unhealthy"},
        {"code-init", ServiceLook::exited(2),
         "service \"code-init\" didn't complete successfully: exit 2"},
    };
    for (const auto& c : cases) {
        // The look has to be in place before up runs, and it is cleared at the end of the pass so
        // that it does not decide the next case too.
        mac.onUp(c.service, c.look);
        const CommandResult result = mac.run(stack.up());
        EXPECT_EQ(result.status, 1) << c.said;
        EXPECT_THAT(result.error, HasSubstr(c.said));
        const auto core = mac.serviceContainer("core");
        ASSERT_TRUE(core.has_value()) << c.said;
        EXPECT_EQ(core->state, "created") << c.said;
        mac.clearOnUp(c.service);
    }
    // The second case left postgres running but unhealthy, and up does not start a running service
    // again, so its health is put right by hand. code-init has ended, so up runs it anew, this
    // time with no failure set for it.
    mac.setService("postgres", ServiceLook::healthy());
    EXPECT_TRUE(mac.run(stack.up()).ok());
    const auto core = mac.serviceContainer("core");
    ASSERT_TRUE(core.has_value());
    EXPECT_EQ(core->state, "running");
}

TEST_F(Compose, DownTakesTheProjectAwayAndWithVolumesItsData) {
    mac.startStack();
    // A volume from outside the project shows that down --volumes keeps to the project's own.
    docker({"volume", "create", "unrelated"});
    const CommandResult down =
        compose({"down", "--volumes", "--rmi", "all", "--remove-orphans", "--timeout", "20"});
    ASSERT_TRUE(down.ok()) << down.error;
    EXPECT_THAT(mac.containers(), IsEmpty());
    EXPECT_THAT(mac.networks(), IsEmpty());
    EXPECT_THAT(mac.volumes(), ElementsAre("unrelated"));
    EXPECT_THAT(mac.images(), IsEmpty());
}

TEST_F(Compose, LogsPrintEachServicesLinesWithTheirTimes) {
    mac.startStack();
    mac.addLogs("core", {"starting", "listening on 8420", "ready"});
    // Three lines were added and two are asked for, so "starting" falls away and "listening on
    // 8420" comes first.
    const CommandResult result = mac.run(stack.logs("core", 2));
    ASSERT_TRUE(result.ok()) << result.error;
    const auto lines = Text::lines(result.output);
    ASSERT_EQ(lines.size(), 2u);
    // The time has nine digits of fractions and ends in Z for UTC. The bar is escaped because a
    // bare one would split the pattern into alternatives, and regex_match needs the whole line to
    // fit.
    const std::regex shape(R"(vesk-core-1 \| \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z listening on 8420)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_THAT(lines[1], HasSubstr(" ready"));

    // Following ends as soon as no container it follows runs (the log follower ends it before).
    mac.setService("core", ServiceLook::exited(0));
    Command follow = stack.followLogs("core", 1);
    follow.timeout = 30; // the log follower streams it without one
    // core has ended, so the command prints the last line and returns by itself; the timeout is
    // there so that a follow that hangs fails the test instead of blocking it.
    const CommandResult followed = mac.run(follow);
    EXPECT_TRUE(followed.ok());
    EXPECT_THAT(followed.output, HasSubstr(" ready"));
}

TEST_F(Compose, ExecRunsProgramsInTheServicesContainer) {
    // The image carries a small script in place of python that prints its second argument as the
    // state, so the output below shows what firstRunState passed. It is set up before startStack,
    // which makes core's container.
    mac.image("ghcr.io/vesk-maker/core:2.4.1",
              {{"/usr/local/bin/python", "#!/bin/sh\necho \"{\\\"state\\\": \\\"$2\\\"}\"\n"}});
    mac.startStack();
    // core sees this volume as /data, the folder that the cat further down reads from.
    mac.writeFile("vesk_data", "first-run-code", "123456\n");

    const CommandResult code = mac.run(stack.firstRunCode());
    ASSERT_TRUE(code.ok()) << code.error;
    EXPECT_EQ(code.output, "123456\n");
    const CommandResult state = mac.run(stack.firstRunState());
    ASSERT_TRUE(state.ok()) << state.error;
    EXPECT_EQ(state.output, "{\"state\": \"first_run_state\"}\n");

    // codexStatus asks for the service worker, which the small stack does not have. That is a
    // different answer from a service that exists but has stopped, tested at the end.
    const CommandResult missing = mac.run(stack.codexStatus());
    EXPECT_EQ(missing.status, 1); // the service is not there
    EXPECT_EQ(missing.error, "no such service: worker\n");
    // Without -T, exec asks for a terminal, and a command run from a test has none.
    const CommandResult noTty = compose({"exec", "core", "cat", "/data/first-run-code"});
    EXPECT_EQ(noTty.error, "the input device is not a TTY\n");
    mac.setService("core", ServiceLook::exited(0));
    EXPECT_EQ(mac.run(stack.firstRunCode()).error, "service \"core\" is not running\n");
}

TEST_F(Compose, PullFailsForARefusedImageWithTheRegistrysWords) {
    EXPECT_TRUE(mac.run(stack.pull()).ok());
    const std::string refusal = "Error response from daemon: Head "
                                "\"https://ghcr.io/v2/vesk-maker/core/manifests/2.4.1\": denied";
    // The first pull has already succeeded, so this also shows that a later pull asks the registry
    // again and does not settle for the image it has.
    mac.refuseImage("ghcr.io/vesk-maker/core:2.4.1", refusal);
    const CommandResult pulled = mac.run(stack.pull());
    EXPECT_EQ(pulled.status, 1);
    EXPECT_THAT(pulled.error, HasSubstr(refusal));
    // The registry's own words must come through unchanged, because pullNeedsSignIn decides from
    // the error text.
    EXPECT_TRUE(Stack::pullNeedsSignIn(pulled.error));
}

} // namespace
} // namespace vesk::test
