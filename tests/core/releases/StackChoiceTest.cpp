#include "tests/core/releases/StackChoiceFixture.h"

#include "core/foundation/Files.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Box;
using test::FakeRunner;
using test::Item;
using test::base;
using test::copyOutScript;
using test::printed;
using test::sample;
using test::cleanOwnStack;
using test::guardedRelease;
using test::ownResolved;
using test::referenceResolved;
using ::testing::HasSubstr;
using Source = AppliedStack::Source;

// --- The folder hash ---

std::string shellHash(const fs::path& folder) {
    const std::string script =
        "cd '" + folder.string() +
        "' && find . -type f | sed 's|^\\.||' | while IFS= read -r p; do "
        "printf '%s:%s\\n' \"$p\" \"$(sha256sum < \".$p\" | cut -d' ' -f1)\"; done "
        "| LC_ALL=C sort | head -c -1 | sha256sum | cut -d' ' -f1";
    FILE* pipe = ::popen(script.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        out += buffer;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return out.substr(0, out.find('\n'));
}

TEST(FolderHash, AgreesWithSha256sumOverTheSortedLines) {
    test::TempHome home;
    const fs::path folder = home.path() / "own";
    home.write(folder / "compose.yml", "services: {}\n");
    home.write(folder / ".env", "A=1\n");
    home.write(folder / "a.b", "dot\n");
    home.write(folder / "a" / "b.txt", std::string(3 << 20, 'x'));
    home.write(folder / "a" / ".hidden" / "c", "");
    home.write(folder / "with space" / "d e", "blank\n");
    fs::create_directories(folder / "empty");
    // A link is no regular file of the folder, whatever it points at.
    fs::create_symlink(folder / "compose.yml", folder / "link.yml");
    fs::create_symlink("/etc", folder / "etc");

    const std::string hash = StackUpdater::folderHash(folder);
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash, shellHash(folder));
    fs::remove(folder / "link.yml");
    fs::remove(folder / "etc");
    EXPECT_EQ(hash, shellHash(folder));
}

TEST(FolderHash, FollowsContentAndPlaceButNotTimes) {
    test::TempHome home;
    const fs::path folder = home.path() / "own";
    const std::string empty = SHA256Hasher::hex("");
    EXPECT_EQ(StackUpdater::folderHash(folder), empty);
    fs::create_directories(folder / "sub");
    EXPECT_EQ(StackUpdater::folderHash(folder), empty);

    home.write(folder / "compose.yml", "services: {}\n");
    const std::string first = StackUpdater::folderHash(folder);
    EXPECT_EQ(first, SHA256Hasher::hex("/compose.yml:" + SHA256Hasher::hex("services: {}\n")));
    fs::last_write_time(folder / "compose.yml", fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(StackUpdater::folderHash(folder), first);
    // The same folder named with a trailing slash hashes the same.
    EXPECT_EQ(StackUpdater::folderHash(folder.string() + "/"), first);

    fs::rename(folder / "compose.yml", folder / "sub" / "compose.yml");
    const std::string moved = StackUpdater::folderHash(folder);
    EXPECT_NE(moved, first);
    home.write(folder / "sub" / ".x", "");
    EXPECT_NE(StackUpdater::folderHash(folder), moved);
    fs::remove(folder / "sub" / ".x");
    EXPECT_EQ(StackUpdater::folderHash(folder), moved);
}

// --- Resolving and the applied compose file ---

TEST(Resolve, RunsComposeConfigWithBothEnvironmentFilesAndQuotesWhatItSaid) {
    Box box{std::nullopt};
    const fs::path file = box.home.path() / "x.yml";
    const fs::path env = box.paths().releaseEnv();
    // Compose answers the three questions of one resolve: the model, as written, its environment.
    const auto answer = [&](CommandResult environment) {
        box.runner.when(test::isAsWritten, FakeRunner::ok(R"({"services":{}})"), 1);
        box.runner.when(test::isEnvironment, std::move(environment), 1);
        box.config(file, FakeRunner::ok(R"({"services":{}})"), 1);
    };
    answer(FakeRunner::ok("A=1\n"));
    const auto resolved = box.updater.resolve(file, env);
    ASSERT_TRUE(resolved.json);
    EXPECT_EQ(*resolved.json, json::parse(R"({"services":{}})"));
    EXPECT_EQ(resolved.text, R"({"services":{}})");
    EXPECT_EQ(resolved.error, "");
    EXPECT_EQ(resolved.environment, (std::map<std::string, std::string>{{"A", "1"}}));
    const std::vector<std::string> start{"compose", "--file", file.string(), "--env-file",
                                         box.paths().stackEnv().string(), "--env-file",
                                         env.string(), "--project-name", "vesk", "config",
                                         "--format", "json"};
    auto with = [&](const char* last) {
        auto arguments = start;
        arguments.push_back(last);
        return arguments;
    };
    ASSERT_EQ(box.runner.commands().size(), 3u);
    EXPECT_EQ(box.runner.commands()[0].arguments, with("--no-env-resolution"));
    EXPECT_EQ(box.runner.commands()[0].timeout, 60);
    // Compose reads env files into `environment` and leaves them out of the resolved form; the
    // model without filled-in variables still names them, and the variables a name is made of
    // are filled in from the environment Compose prints.
    EXPECT_EQ(box.runner.commands()[1].arguments, with("--no-interpolate"));
    EXPECT_EQ(box.runner.commands()[1].timeout, 60);
    auto environment = start;
    environment.resize(start.size() - 2);
    environment.push_back("--environment");
    EXPECT_EQ(box.runner.commands()[2].arguments, environment);
    EXPECT_EQ(box.runner.commands()[2].timeout, 60);

    // Output that is no object, an error only on standard output, and a long error.
    box.config(file, FakeRunner::ok("[1]"), 1);
    box.config(file, {1, "\n  line one\nservice \"x\" has neither an image nor a build  \n", "", false}, 1);
    box.config(file, {15, "", std::string(400, 'e') + "END\n", false}, 1);
    box.config(file, {0, R"({"a":1})", "", true}, 1);
    EXPECT_EQ(box.updater.resolve(file, env),
              (StackUpdater::ResolvedCompose{std::nullopt, "", "Compose could not read it: [1]"}));
    EXPECT_EQ(box.updater.resolve(file, env).error,
              "Compose could not read it: line one\nservice \"x\" has neither an image nor a build");
    EXPECT_EQ(box.updater.resolve(file, env).error,
              "Compose could not read it: " + std::string(297, 'e') + "END");
    EXPECT_EQ(box.updater.resolve(file, env).json, std::nullopt);

    // The model without filled-in variables cannot be had: nothing is resolved.
    box.runner.when(test::isAsWritten, FakeRunner::fail(1, "no such file"), 1);
    box.config(file, FakeRunner::ok(R"({"services":{}})"), 1);
    box.runner.when(test::isAsWritten, FakeRunner::ok("[]"), 1);
    box.config(file, FakeRunner::ok(R"({"services":{}})"), 1);
    EXPECT_EQ(box.updater.resolve(file, env).error, "Compose could not read it: no such file");
    EXPECT_EQ(box.updater.resolve(file, env).error,
              "Compose could not read it: its env files could not be read");

    // Its environment cannot be had: Compose's error text is quoted, never what it printed, which
    // holds every value.
    answer(FakeRunner::fail(1, "permission denied\n"));
    EXPECT_EQ(box.updater.resolve(file, env),
              (StackUpdater::ResolvedCompose{
                  std::nullopt, "", "Compose could not read it: permission denied", {}}));
    answer({1, "POSTGRES_PASSWORD=pw-canary-77\n", "", false});
    EXPECT_EQ(box.updater.resolve(file, env).error,
              "Compose could not read it: its environment could not be read");
    answer({0, "", "", true});
    EXPECT_EQ(box.updater.resolve(file, env).error,
              "Compose could not read it: its environment could not be read");
    answer(FakeRunner::ok("no variable\n"));
    EXPECT_EQ(box.updater.resolve(file, env).error,
              "Compose could not read it: its environment could not be read");
}

// `config --environment` prints "NAME=value" lines sorted as whole lines, a value's own line
// breaks as they are (measured on Compose 2.40.3): a line that begins no variable goes on the
// value before it, and a text that cannot have been printed so is not read at all.
TEST(Resolve, ReadsTheEnvironmentAsComposePrintsIt) {
    using Values = std::map<std::string, std::string>;
    struct Case {
        std::string printed;
        std::optional<Values> read; // none: not read
    };
    const Case cases[] = {
        {"", Values{}},
        {"A=v\nB2=v\nB=bee\nC=x=y\nD=\n", Values{{"A", "v"}, {"B2", "v"}, {"B", "bee"},
                                                 {"C", "x=y"}, {"D", ""}}},
        // A multi-line value, one that ends in a line break, and names Compose takes beyond
        // letters and digits.
        {"A-B=1\nA.B=2\nA=line1\n# not a comment\nline3\nD=a\tb\nc\\d\"e\nH=x\n\n\xc3\x84=4\n",
         Values{{"A-B", "1"}, {"A.B", "2"}, {"A", "line1\n# not a comment\nline3"},
                {"D", "a\tb\nc\\d\"e"}, {"H", "x\n"}, {"\xc3\x84", "4"}}},
        // A value's line that looks like a variable leaves the lines out of Compose's order:
        // release.env's A="multi\nB=inside" after stack.env's B=bee.
        {"A=multi\nB=inside\nB=bee\n", std::nullopt},
        {"line2\nA=1\n", std::nullopt},
        {"=v\nA=1\n", std::nullopt},
        {"A=1\nA=2\n", std::nullopt},
        {"B=1\nA=1\n", std::nullopt},
        {"A=1", std::nullopt},
    };
    for (const auto& c : cases) {
        Box box{c.printed};
        const fs::path file = box.home.path() / "x.yml";
        box.runner.when(test::isAsWritten, FakeRunner::ok(R"({"services":{}})"));
        box.config(file, FakeRunner::ok(R"({"services":{}})"));
        const auto resolved = box.updater.resolve(file, box.paths().releaseEnv());
        if (c.read) {
            EXPECT_EQ(resolved.environment, *c.read) << c.printed;
            EXPECT_TRUE(resolved.json) << c.printed;
        } else {
            EXPECT_EQ(resolved.error,
                      "Compose could not read it: its environment could not be read")
                << c.printed;
        }
    }
}

// Each service's env files, as the model without filled-in variables names them, go back into the
// resolved model as the files Compose reads: a whole name that is one variable is the file it
// names (as Compose fills the variable in), and no other variable is filled in.
TEST(Resolve, PutsBackTheEnvFilesEachServiceReads) {
    // Compose's environment for stack.env "SETTINGS=/from/stack.env\nNEARBY=near/by.env\n" and
    // release.env "export SETTINGS = \"/released/stack.env\" # the release's\nEMPTY=\n".
    Box box{"COMPOSE_PROJECT_NAME=vesk\nEMPTY=\nNEARBY=near/by.env\n"
            "SETTINGS=/released/stack.env\n"};
    const fs::path file = box.home.path() / "own" / "compose.yml";
    struct Case {
        std::string what;
        json written; // env_file as the model without filled-in variables gives it
        json read;    // env_file as the check reads it
    };
    const std::string dir = "/own/";
    const std::vector<Case> cases{
        {"a literal path", json(dir + "a.env"), json::array({{{"path", dir + "a.env"}}})},
        {"the settings variable, both spellings, one optional",
         json::array({{{"path", dir + "${SETTINGS}"}, {"required", true}},
                      {{"path", dir + "$SETTINGS"}, {"required", false}}}),
         json::array({{{"path", "/released/stack.env"}, {"required", true}},
                      {{"path", "/released/stack.env"}, {"required", false}}})},
        {"a relative value, from the file's own folder",
         json::array({dir + "${NEARBY}"}), json::array({{{"path", "/own/near/by.env"}}})},
        {"no path resolution", json("${SETTINGS}"),
         json::array({{{"path", "/released/stack.env"}}})},
        {"a variable without a value, or unknown",
         json::array({dir + "${EMPTY}", dir + "${UNKNOWN}"}),
         json::array({{{"path", "${EMPTY}"}}, {{"path", "${UNKNOWN}"}}})},
        {"a variable in part of a name, a default, or in a folder",
         json::array({dir + "x${SETTINGS}", dir + "${SETTINGS:-a.env}", dir + "${SETTINGS}/a.env",
                      dir + "$SETTINGS$SETTINGS"}),
         json::array({{{"path", "x${SETTINGS}"}},
                      {{"path", "${SETTINGS:-a.env}"}},
                      {{"path", "${SETTINGS}/a.env"}},
                      {{"path", "$SETTINGS$SETTINGS"}}})},
    };
    for (const auto& c : cases) {
        const json model = {{"services",
                             {{"a", {{"image", "x"}, {"environment", {{"A", "1"}}}}},
                              {"b", {{"image", "y"}}}}}};
        const json written = {{"services",
                               {{"a", {{"image", "x"}, {"env_file", c.written}}},
                                {"b", {{"image", "y"}}},
                                {"gone", {{"env_file", c.written}}}}}};
        box.runner.when(test::isAsWritten, FakeRunner::ok(written.dump()), 1);
        box.config(file, FakeRunner::ok(model.dump()), 1);
        const auto resolved = box.updater.resolve(file, box.paths().releaseEnv());
        ASSERT_TRUE(resolved.json) << c.what << ": " << resolved.error;
        json expected = model;
        expected["services"]["a"]["env_file"] = c.read;
        EXPECT_EQ(*resolved.json, expected) << c.what;
        EXPECT_EQ(resolved.text, model.dump()) << c.what;
    }
}

TEST(AppliedCompose, InstallCodeMissingOnlyWhenTheFileHasABlankOneAndStackEnvNamesOne) {
    struct Case {
        const char* compose;
        const char* stackEnv; // none: no file
        bool without;
    };
    const char* blank = R"({"services":{"code-install":{"environment":{"VESK_INSTALL_CODE":" "}}}})";
    const Case cases[] = {
        {blank, "VESK_INSTALL_CODE=abc\n", true},
        {R"({"services":{"code-install":{"environment":{"VESK_INSTALL_CODE":""}}}})",
         "VESK_INSTALL_CODE=abc\n", true},
        {R"({"services":{"code-install":{"environment":{"VESK_INSTALL_CODE":5}}}})",
         "VESK_INSTALL_CODE=abc\n", true},
        {R"({"services":{"code-install":{"environment":{"VESK_INSTALL_CODE":"abc"}}}})",
         "VESK_INSTALL_CODE=abc\n", false},
        {R"({"services":{"code-install":{"environment":{"OTHER":""}}}})", "VESK_INSTALL_CODE=abc\n",
         false},
        {R"({"services":{"code-install":{"environment":{}}}})", "VESK_INSTALL_CODE=abc\n", false},
        {R"({"services":{"code-install":{"environment":["VESK_INSTALL_CODE="]}}})",
         "VESK_INSTALL_CODE=abc\n", false},
        {R"({"services":{"core":{}}})", "VESK_INSTALL_CODE=abc\n", false},
        {blank, "VESK_INSTALL_CODE=\n", false},
        {blank, nullptr, false},
        {"services:\n  code-install: {}\n", "VESK_INSTALL_CODE=abc\n", false},
        {nullptr, "VESK_INSTALL_CODE=abc\n", false},
    };
    for (const auto& c : cases) {
        Box box;
        if (c.compose) {
            box.home.write(box.paths().stackFile(), c.compose);
        }
        if (c.stackEnv) {
            box.home.write(box.paths().stackEnv(), c.stackEnv);
        }
        EXPECT_EQ(box.updater.resolvedWithoutInstallCode(), c.without)
            << (c.compose ? c.compose : "(none)") << " with " << (c.stackEnv ? c.stackEnv : "none");
    }
    Box box;
    EXPECT_EQ(box.updater.appliedJSON(), std::nullopt);
    box.home.write(box.paths().stackFile(), "[]");
    EXPECT_EQ(box.updater.appliedJSON(), std::nullopt);
    box.home.write(box.paths().stackFile(), R"({"services":{}})");
    EXPECT_EQ(box.updater.appliedJSON(), json::parse(R"({"services":{}})"));
}

// --- Reading the own stack out of the code volume ---

// Every path below the folder, with its kind.
std::set<std::string> everything(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        found.insert(it->path().string() + (it->is_symlink() ? " link" : ""));
    }
    return found;
}

TEST(OwnStackArchive, TakesOnlyFilesAndFoldersWithOwnerOnlyRights) {
    Box box;
    box.codeVolume(true);
    box.copyOut(FakeRunner::ok(printed({{"./", "", AE_IFDIR, 0755},
                                        {"./compose.yml", "services: {}\n", AE_IFREG, 0664},
                                        {"./tools/run.sh", "#!/bin/sh\n", AE_IFREG, 04755},
                                        {"./tools/", "", AE_IFDIR, 0777},
                                        {"./tools/.hidden", "", AE_IFREG, 0666}})));
    const fs::path into = box.paths().stackOwn();
    box.home.write(into / "stale.txt", "from before");

    EXPECT_TRUE(box.updater.readOwnStack(base, into));
    EXPECT_EQ(box.runner.descriptions().at(0), "docker volume inspect vesk_code");
    const Command copy = box.runner.commands().at(1);
    EXPECT_EQ(copy.arguments,
              (std::vector<std::string>{"run", "--rm", "--network", "none", "-v",
                                        "vesk_code:/code:ro", "--entrypoint", "sh", base, "-c",
                                        copyOutScript}));
    EXPECT_EQ(copy.timeout, 120);
    EXPECT_EQ(copy.environment, box.paths().toolEnvironment());

    EXPECT_EQ(everything(into),
              (std::set<std::string>{(into / "compose.yml").string(), (into / "tools").string(),
                                     (into / "tools/run.sh").string(),
                                     (into / "tools/.hidden").string()}));
    EXPECT_EQ(test::readText(into / "compose.yml"), "services: {}\n");
    EXPECT_EQ(test::modeOf(into), 0700u);
    EXPECT_EQ(test::modeOf(into / "compose.yml"), 0600u);
    EXPECT_EQ(test::modeOf(into / "tools"), 0700u);
    EXPECT_EQ(test::modeOf(into / "tools/run.sh"), 0700u);
    EXPECT_EQ(test::modeOf(into / "tools/.hidden"), 0600u);
}

TEST(OwnStackArchive, NoOwnStackWithoutTheVolumeTheFolderOrItsComposeFile) {
    Box box;
    box.codeVolume(false);
    EXPECT_FALSE(box.updater.readOwnStack(base, box.paths().stackOwn()));
    EXPECT_EQ(box.runner.commands().size(), 1u);

    Box missing;
    missing.codeVolume(true);
    missing.copyOut(FakeRunner::fail(1, "sh: cd: can't cd to /code/deploy/stack"), 1);
    missing.copyOut(FakeRunner::ok("not base64!"), 1);
    missing.copyOut(FakeRunner::ok(printed({{"./other.yml", "x"}})), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(missing.updater.readOwnStack(base, missing.paths().stackOwn())) << i;
    }
    EXPECT_TRUE(missing.logged.empty());
}

TEST(OwnStackArchive, HostileArchivesLeaveNothingOutsideTheTargetAndSaySo) {
    const fs::path escape = fs::temp_directory_path() / ("vesk-escape-" + std::to_string(::getpid()));
    struct Case {
        std::vector<Item> items;
        std::string sentence;
    };
    const std::string onlyFiles = "), and only files and folders are taken from it";
    const Case cases[] = {
        {{{"./compose.yml", "x"}, {(escape / "x").string(), "out"}},
         "the stack folder names a place outside itself (" + (escape / "x").string() + ")"},
        {{{"../escaped", "out"}}, "the stack folder names a place outside itself (../escaped)"},
        {{{"./a/../../escaped", "out"}},
         "the stack folder names a place outside itself (./a/../../escaped)"},
        {{{"./etc", "", AE_IFLNK, 0777, "/etc"}, {"./etc/passwd", "root::0:0::/:/bin/sh\n"}},
         "the stack folder holds a link (etc" + onlyFiles},
        {{{"./compose.yml", "x"}, {"./again.yml", "", AE_IFLNK, 0777, "compose.yml"}},
         "the stack folder holds a link (again.yml" + onlyFiles},
        {{{"./passwd", "", AE_IFREG, 0644, "/etc/passwd"}},
         "the stack folder holds a link (passwd" + onlyFiles},
        {{{"./null", "", AE_IFCHR, 0666}},
         "the stack folder holds a device or another special file (null" + onlyFiles},
        {{{"./pipe", "", AE_IFIFO, 0666}},
         "the stack folder holds a device or another special file (pipe" + onlyFiles},
        {{{"./compose.yml", "a"}, {"./compose.yml", "b"}},
         "the stack folder holds compose.yml twice"},
        {{{"./bad\nname/../../x", "out"}},
         "the stack folder names a place outside itself (./bad?name/../../x)"},
    };
    for (const auto& c : cases) {
        Box box;
        const fs::path root = box.home.path().parent_path();
        const fs::path into = box.paths().stackOwn();
        box.codeVolume(true);
        box.copyOut(FakeRunner::ok(printed(c.items)));
        Files::makeFolders(into.parent_path());
        const auto before = everything(root);

        EXPECT_FALSE(box.updater.readOwnStack(base, into)) << c.sentence;
        EXPECT_FALSE(fs::exists(into)) << c.sentence;
        EXPECT_EQ(everything(root), before) << c.sentence;
        EXPECT_FALSE(fs::exists(escape)) << c.sentence;
        EXPECT_EQ(box.logged, std::vector<std::string>{"Vesk's own stack folder was not taken: " +
                                                       c.sentence});
    }

}

// --- Choosing the stack file ---

TEST(StackChoice, AnAllowedOwnStackRunsAndBecomesTheLastGoodOne) {
    Box box;
    box.home.write(box.paths().stackEnv(), "VESK_PORT=8420\n", 0600);
    box.ownStack(cleanOwnStack());
    box.config(box.paths().stackOwn() / "compose.yml", FakeRunner::ok(ownResolved(box.paths().stackOwn())));
    const StackRelease release = guardedRelease();

    const StackChoice choice = box.updater.prepareStack(release);
    EXPECT_EQ(choice, (StackChoice{.ok = true, .source = Source::own, .refused = {}, .why = ""}));

    const Paths paths = box.paths();
    EXPECT_EQ(test::readText(paths.stackFile()), ownResolved(paths.stackOwn()));
    EXPECT_EQ(test::readText(paths.referenceFile()), release.compose);
    EXPECT_EQ(test::modeOf(paths.stack()), 0700u);
    EXPECT_EQ(test::modeOf(paths.stackFile()), 0600u);
    EXPECT_EQ(test::modeOf(paths.referenceFile()), 0600u);
    EXPECT_EQ(test::modeOf(paths.appliedFile()), 0600u);
    // The free install code went into stack.env beside its other lines.
    EXPECT_THAT(test::readText(paths.stackEnv()), HasSubstr("VESK_INSTALL_CODE=free"));
    EXPECT_THAT(test::readText(paths.stackEnv()), HasSubstr("VESK_PORT=8420"));

    const std::string hash = StackUpdater::folderHash(paths.stackOwn());
    EXPECT_EQ(StackUpdater::folderHash(paths.stackOwnGood()), hash);
    EXPECT_EQ(everything(paths.support()).count((paths.support() / ".stack-own-good.partial").string()),
              0u);
    EXPECT_EQ(AppliedStack::load(paths), (AppliedStack{.source = Source::own,
                                                       .release = release.version,
                                                       .seenHash = hash,
                                                       .refused = {},
                                                       .at = 1738314900}));
    EXPECT_EQ(box.logged, std::vector<std::string>{"The stack in use is Vesk's own"});
}

TEST(StackChoice, ARefusedOwnStackGivesWayToTheLastGoodOneOrElseTheRelease) {
    Box box;
    json refusedOwn = json::parse(ownResolved(box.paths().stackOwn()));
    refusedOwn["services"]["relay"]["privileged"] = true;
    refusedOwn["services"]["relay"]["pid"] = "host";
    box.ownStack(cleanOwnStack());
    box.config(box.paths().stackOwn() / "compose.yml", FakeRunner::ok(refusedOwn.dump()));
    const std::vector<std::string> problems = {"the service 'relay' asks to be privileged",
                                               "the service 'relay' asks for pid 'host'"};
    const std::string joined = problems[0] + " | " + problems[1];

    // No earlier own stack was allowed: the release's runs.
    StackChoice choice = box.updater.prepareStack(guardedRelease());
    EXPECT_EQ(choice, (StackChoice{.ok = true, .source = Source::release, .refused = problems, .why = ""}));
    EXPECT_EQ(test::readText(box.paths().stackFile()), referenceResolved);
    EXPECT_FALSE(fs::exists(box.paths().stackOwnGood()));
    auto applied = AppliedStack::load(box.paths());
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->refused, problems);
    EXPECT_EQ(applied->seenHash, StackUpdater::folderHash(box.paths().stackOwn()));
    EXPECT_THAT(applied->said(), HasSubstr("so Vesk runs on the release's: " + problems[0]));
    EXPECT_EQ(box.logged, (std::vector<std::string>{
                              "The stack check refused Vesk's own stack file: " + joined,
                              "The stack in use is the release's"}));

    // An own stack allowed before runs again, untouched.
    box.logged.clear();
    box.lastGood();
    const std::string good = StackUpdater::folderHash(box.paths().stackOwnGood());
    choice = box.updater.prepareStack(guardedRelease());
    EXPECT_EQ(choice, (StackChoice{.ok = true, .source = Source::lastGood, .refused = problems, .why = ""}));
    EXPECT_EQ(test::readText(box.paths().stackFile()), ownResolved(box.paths().stackOwnGood()));
    EXPECT_EQ(StackUpdater::folderHash(box.paths().stackOwnGood()), good);
    EXPECT_EQ(box.logged.back(), "The stack in use is the last of Vesk's own that was allowed");
}

TEST(StackChoice, WithoutAnOwnStackTheLastGoodOneStillRuns) {
    for (const bool volume : {false, true}) {
        Box box;
        box.codeVolume(volume);
        box.copyOut(FakeRunner::fail(2, "sh: cd: can't cd to /code/deploy/stack"));
        box.config(box.paths().referenceFile(), FakeRunner::ok(referenceResolved));
        box.lastGood();
        EXPECT_EQ(box.updater.prepareStack(guardedRelease()),
                  (StackChoice{.ok = true, .source = Source::lastGood, .refused = {}, .why = ""}));
        EXPECT_EQ(box.ranConfigOf(box.paths().stackOwn() / "compose.yml"), false);
        const std::string text = test::readText(box.paths().appliedFile());
        EXPECT_EQ(text.find("seenHash"), std::string::npos);
        EXPECT_EQ(AppliedStack::load(box.paths())->refused, std::vector<std::string>{});
    }
}

TEST(StackChoice, NothingIsPutInPlaceWithoutAStackCheckOrAReadableReleaseFile) {
    // No policy: only reference.yml and the free install code are written.
    Box box;
    box.home.write(box.paths().stackEnv(), "VESK_PORT=8420\n", 0600);
    box.config(box.paths().referenceFile(), FakeRunner::ok(referenceResolved));
    EXPECT_EQ(box.updater.prepareStack(guardedRelease(false)),
              (StackChoice{.ok = false,
                           .source = Source::release,
                           .refused = {},
                           .why = "The release names no stack check to hold Vesk's own stack "
                                  "file to."}));
    EXPECT_TRUE(fs::exists(box.paths().referenceFile()));
    EXPECT_FALSE(fs::exists(box.paths().stackFile()));
    EXPECT_FALSE(fs::exists(box.paths().appliedFile()));
    EXPECT_THAT(test::readText(box.paths().stackEnv()), HasSubstr("VESK_INSTALL_CODE=free"));
    EXPECT_TRUE(box.logged.empty());

    // The release's own file does not resolve: Compose's words on standard output are quoted.
    Box broken;
    broken.config(broken.paths().referenceFile(), {1, "services.core must be a mapping\n", "", false});
    EXPECT_EQ(broken.updater.prepareStack(guardedRelease()).why,
              "The release's own stack file: Compose could not read it: services.core must be a "
              "mapping");
    EXPECT_FALSE(fs::exists(broken.paths().stackFile()));

    // The compose file cannot be replaced: applied.json stays as it was.
    Box blocked;
    blocked.codeVolume(false);
    blocked.config(blocked.paths().referenceFile(), FakeRunner::ok(referenceResolved));
    blocked.home.write(blocked.paths().stackFile() / "in-the-way", "");
    const StackChoice choice = blocked.updater.prepareStack(guardedRelease());
    EXPECT_FALSE(choice.ok);
    EXPECT_EQ(choice.source, Source::release);
    EXPECT_THAT(choice.why, HasSubstr(blocked.paths().stackFile().string()));
    EXPECT_FALSE(fs::exists(blocked.paths().appliedFile()));
    EXPECT_TRUE(blocked.logged.empty());
}

TEST(StackChoice, AnOwnFileComposeCannotReadIsRefusedWithComposesLastWords) {
    Box box;
    box.ownStack(cleanOwnStack());
    box.config(box.paths().stackOwn() / "compose.yml",
               {1, "", "yaml: line 3: " + std::string(400, 'x') + " did not find expected key\n", false});
    const StackChoice choice = box.updater.prepareStack(guardedRelease());
    const std::string tail = Text::lastCharacters(
        "yaml: line 3: " + std::string(400, 'x') + " did not find expected key", 300);
    EXPECT_EQ(choice.refused, std::vector<std::string>{
                                  "Vesk's own stack file could not be read. Compose could not "
                                  "read it: " + tail});
    EXPECT_EQ(choice.source, Source::release);

    // Compose's words may quote a value it filled in: the secret is named, never shown.
    Box quoting;
    quoting.ownStack(cleanOwnStack());
    quoting.home.write(quoting.paths().stackEnv(), "POSTGRES_PASSWORD=pw-canary-31\n", 0600);
    quoting.config(quoting.paths().stackOwn() / "compose.yml",
                   {1, "", "invalid port pw-canary-31\n", false});
    const StackChoice quoted = quoting.updater.prepareStack(guardedRelease());
    EXPECT_EQ(quoted.refused, std::vector<std::string>{
                                  "Vesk's own stack file could not be read. Compose could not "
                                  "read it: invalid port (POSTGRES_PASSWORD)"});
    for (const auto& line : quoting.logged) {
        EXPECT_EQ(line.find("pw-canary-31"), std::string::npos) << line;
    }
}

// No refusal, applied.json or log line holds a piece of a secret of stack.env, whatever a rule or
// Compose made of it: capitals, JSON quoting, or a cut through Compose's words.
TEST(StackChoice, RefusalsNameTheSecretsTheyWouldQuoteInAnyCaseOrCut) {
    const std::string password = "aa87b498c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6";
    const std::string installCode = "INST-7c2f9a41-k9Xw3Lm8";
    struct Case {
        std::string what;
        std::function<void(json& own)> change; // none: Compose refuses the file with `said`
        std::string said;
        std::string expected; // a refused item
    };
    const std::string unread = "Vesk's own stack file could not be read. Compose could not read it: ";
    const Case cases[] = {
        {"a capability made of the password",
         [&](json& own) { own["services"]["leak"] = {{"cap_add", {"cap_" + password}}}; }, "",
         "the service 'leak' asks for the capability (POSTGRES_PASSWORD)"},
        {"the install code in capitals",
         [&](json& own) { own["services"]["leak"] = {{"cap_add", {installCode}}}; }, "",
         "the service 'leak' asks for the capability (VESK_INSTALL_CODE)"},
        {"the password as a JSON text inside another value",
         [&](json& own) { own["services"]["leak"] = {{"pid", {{"x", password + "\""}}}}; }, "",
         "the service 'leak' asks for pid '{\"x\":\"(POSTGRES_PASSWORD)\\\"\"}'"},
        {"Compose's words cut through the password", nullptr,
         std::string(400, 'a') + " network " + password + " " + std::string(287, 'b'),
         unread + std::string(287, 'b')},
        {"Compose's words cut through the install code", nullptr,
         "depends_on " + installCode + "-" + std::string(290, 'c'), ""},
        {"Compose's words with the password in capitals", nullptr,
         "invalid port " + Text::upper(password) + "\n",
         unread + "invalid port (POSTGRES_PASSWORD)"},
    };
    for (const auto& c : cases) {
        Box box;
        box.home.write(box.paths().stackEnv(),
                       "POSTGRES_PASSWORD=" + password + "\nVESK_INSTALL_CODE=" + installCode + "\n",
                       0600);
        box.ownStack(cleanOwnStack());
        const fs::path file = box.paths().stackOwn() / "compose.yml";
        if (c.change) {
            json own = json::parse(ownResolved(box.paths().stackOwn()));
            c.change(own);
            box.config(file, FakeRunner::ok(own.dump()));
        } else {
            box.config(file, {1, "", c.said, false});
        }
        const StackChoice choice = box.updater.prepareStack(guardedRelease());
        EXPECT_TRUE(choice.ok) << c.what;
        if (!c.expected.empty()) {
            EXPECT_THAT(choice.refused, ::testing::Contains(c.expected)) << c.what;
        }
        std::string everything = test::readText(box.paths().appliedFile());
        for (const auto& line : box.logged) {
            everything += "\n" + line;
        }
        for (const auto& item : choice.refused) {
            everything += "\n" + item;
        }
        const std::string lowered = Text::lowerAscii(everything);
        for (const std::string& secret : {password, installCode}) {
            for (size_t at = 0; at + 8 <= secret.size(); ++at) {
                EXPECT_EQ(lowered.find(Text::lowerAscii(secret.substr(at, 8))), std::string::npos)
                    << c.what << ": " << secret.substr(at, 8) << "\n"
                    << everything;
            }
        }
    }
}

TEST(StackChoice, AHostileOwnArchiveIsRefusedWithItsSentence) {
    Box box;
    box.ownStack({{"./compose.yml", "services: {}\n"}, {"./secrets", "", AE_IFLNK, 0777, "/Users"}});
    const StackChoice choice = box.updater.prepareStack(guardedRelease());
    const std::string why =
        "the stack folder holds a link (secrets), and only files and folders are taken from it";
    EXPECT_EQ(choice, (StackChoice{.ok = true, .source = Source::release, .refused = {why}, .why = ""}));
    EXPECT_EQ(AppliedStack::load(box.paths())->seenHash, std::nullopt);
    EXPECT_FALSE(box.ranConfigOf(box.paths().stackOwn() / "compose.yml"));
}

TEST(StackChoice, ComposeIsNeverRunOnAnOwnFileThatReachesOutsideItsFolder) {
    struct Case {
        std::vector<Item> files; // besides compose.yml: the first item is compose.yml
        std::string refused;     // empty: Compose may read it
        std::string releaseEnv =
            "VESK_BASE_IMAGE=" + base + "\nVESK_SETTINGS_FILE=/released/stack.env\n";
    };
    const std::string outside = " reaches outside the stack's own folder (";
    const std::string settingsOwn =
        "services:\n  worker:\n    env_file: [\"${VESK_SETTINGS_FILE}\"]\n"
        "  postgres:\n    env_file: $VESK_SETTINGS_FILE\n";
    const Case cases[] = {
        {{{"compose.yml", "include:\n  - ../other/compose.yml\n"}},
         "include in compose.yml" + outside + "../other/compose.yml)"},
        {{{"compose.yml", "include:\n- path: /Users/me/compose.yml  # mine\n"}},
         "path in compose.yml" + outside + "/Users/me/compose.yml)"},
        {{{"compose.yml", "include: [\"oci://example.org/stack:1\"]\n"}},
         "include in compose.yml" + outside + "oci://example.org/stack:1)"},
        {{{"compose.yml",
           "services:\n  a:\n    extends:\n      service: b\n      file: ../../base.yml\n"}},
         "file in compose.yml" + outside + "../../base.yml)"},
        {{{"compose.yml", "services:\n  a:\n    env_file: ~/.ssh/id_ed25519\n"}},
         "env_file in compose.yml" + outside + "~/.ssh/id_ed25519)"},
        {{{"compose.yml", "services:\n  a:\n    env_file: [a.env, '../b.env']\n"}},
         "env_file in compose.yml" + outside + "../b.env)"},
        {{{"compose.yml", "services:\n  a:\n    env_file:\n    - a.env\n    - ../b.env\n"}},
         "env_file in compose.yml" + outside + "../b.env)"},
        {{{"compose.yml", "services:\n  a:\n    build: ../..\n"}},
         "build in compose.yml" + outside + "../..)"},
        {{{"compose.yml", "services:\n  a:\n    build: {context: /etc}\n"}},
         "context in compose.yml" + outside + "/etc)"},
        {{{"compose.yml", "services:\n  a:\n    build:\n      context: ${HOME}\n"}},
         "context in compose.yml is made from a variable (${HOME}), so where it leads cannot be "
         "checked"},
        {{{"compose.yml",
           "{\"services\": {\"a\": {\"build\": {\"context\": \"./x\",\n"
           "  \"dockerfile\":\"../Dockerfile\"}}}}\n"}},
         "dockerfile in compose.yml" + outside + "../Dockerfile)"},
        {{{"compose.yml", "x-up: &up ../\nservices:\n  a:\n    build: *up\n"}},
         "build in compose.yml takes its value from an alias (*up), which this check cannot "
         "follow"},
        {{{"compose.yml", "services:\n  a:\n    build: .\n      /../../etc\n"}},
         "build in compose.yml" + outside + "/../../etc)"},
        {{{"compose.yml", "services:\n  a:\n    build: >\n      ../..\n"}},
         "build in compose.yml has a value spread over lines, which this check cannot read"},
        {{{"compose.yml", "services:\n  a:\n    ? build\n    : ../..\n"}},
         "compose.yml uses an explicit YAML key ('?'), which this check cannot follow"},
        {{{"compose.yml", "services:\n  a:\n    build: \"\\x2e\\x2e\"\n"}},
         "the stack file spells something with a backslash escape, which could hide a key this "
         "check refuses"},
        {{{"compose.yml", "services:\n  a:\n    build:\n      context: .\n      "
                          "additional_contexts:\n        extra: /Users\n"}},
         "additional_contexts in compose.yml" + outside + "/Users)"},
        {{{"compose.yml", "services: {}\nsecrets:\n  key:\n    file: /etc/ssh/ssh_host_ed25519_key\n"}},
         "file in compose.yml" + outside + "/etc/ssh/ssh_host_ed25519_key)"},
        {{{"compose.yml", "services:\n  a:\n    build: .\r    env_file: /etc/passwd\n"}},
         "env_file in compose.yml" + outside + "/etc/passwd)"},
        // An included file of the folder is held to the same rule.
        {{{"compose.yml", "include:\n  - sub/compose.yml\n"},
          {"sub/compose.yml", "services:\n  b:\n    env_file: ../../x.env\n"}},
         "env_file in sub/compose.yml" + outside + "../../x.env)"},
        // Within the folder Compose may read it; words that name no place are left alone.
        {{{"compose.yml",
           "include:\n  - sub/compose.yml\nservices:\n  a:\n    image: example/build:1\n"
           "    build:\n      context: ./tools  # a comment: ../\n      dockerfile: Dockerfile\n"
           "      args:\n        URL: https://example.org/x\n        BASE: ${VESK_BASE_IMAGE}\n"
           "    env_file:\n      - path: ./tools/tools.env\n        required: false\n"
           "    command: [\"sh\", \"-c\", \"echo '#'\"]\n"},
          {"sub/compose.yml", "services:\n  b:\n    build: {context: ., args: {X: $Y}}\n"}},
         ""},
        {{{"compose.yml", sample("compose.yml")}}, ""},
        // A settings file named through the release's own variable, as the release's services
        // name it; any other variable still cannot be followed.
        {{{"compose.yml", settingsOwn}}, ""},
        // The settings variable is taken as Compose reads release.env, whatever the form.
        {{{"compose.yml", settingsOwn}},
         "",
         "VESK_SETTINGS_FILE=\"/released/stack.env\" # settings\nVESK_BASE_IMAGE=" + base + "\n"},
        {{{"compose.yml", settingsOwn}},
         "",
         "\xEF\xBB\xBFVESK_SETTINGS_FILE=/released/stack.env\nVESK_BASE_IMAGE=" + base + "\n"},
        {{{"compose.yml", "services:\n  worker:\n    env_file: ${VESK_BASE_IMAGE}\n"}},
         "env_file in compose.yml is made from a variable (${VESK_BASE_IMAGE}), so where it leads "
         "cannot be checked"},
        {{{"compose.yml", "include:\n  - ${VESK_SETTINGS_FILE}\n"}},
         "include in compose.yml is made from a variable (${VESK_SETTINGS_FILE}), so where it "
         "leads cannot be checked"},
    };
    // What Compose prints as its environment for each release.env of the table.
    const std::string environment = "COMPOSE_PROJECT_NAME=vesk\nVESK_BASE_IMAGE=" + base +
                                    "\nVESK_SETTINGS_FILE=/released/stack.env\n";
    for (const auto& c : cases) {
        Box box{environment};
        std::vector<Item> items;
        for (const auto& file : c.files) {
            items.push_back({"./" + file.name, file.content});
        }
        box.ownStack(items);
        box.home.write(box.paths().releaseEnv(), c.releaseEnv, 0600);
        box.config(box.paths().stackOwn() / "compose.yml", FakeRunner::fail(1, "stop here"));
        const StackChoice choice = box.updater.prepareStack(guardedRelease());
        const std::string shown = c.files.front().content + "with release.env " + c.releaseEnv;
        EXPECT_TRUE(choice.ok) << shown;
        if (c.refused.empty()) {
            EXPECT_TRUE(box.ranConfigOf(box.paths().stackOwn() / "compose.yml")) << shown;
            EXPECT_EQ(choice.refused, std::vector<std::string>{
                                          "Vesk's own stack file could not be read. Compose "
                                          "could not read it: stop here"})
                << shown;
        } else {
            EXPECT_FALSE(box.ranConfigOf(box.paths().stackOwn() / "compose.yml")) << shown;
            EXPECT_THAT(choice.refused, ::testing::Contains(c.refused)) << shown;
        }
    }
}

} // namespace
} // namespace vesk
