// The stand-in docker of tests/standin against the real one: the same commands on the same stack,
// compared in what the system reads of their answers. A difference here is a fault of the stand-in
// (or, where product code reads something the real tools never give, of product code).
#include "tests/engine/EngineFixture.h"

#include "core/foundation/Text.h"
#include "core/releases/StackUpdater.h"
#include "core/stack/ServiceState.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/StandInMac.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

namespace vesk::test {
namespace {

using Conformance = EngineFixture;

// What the system takes from one answer.
struct Seen {
    bool ok = false;
    int status = 0;
    // What the case's read function keeps of the answer. It stays empty where only success and
    // exit status are compared.
    std::string reading;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator through the namespace of Seen and uses it to print both sides of
// a failed EXPECT_EQ in readable form.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{ok " << seen.ok << ", status " << seen.status << ", " << seen.reading << "}";
}

// Reads the answer with ServiceState::parseList, so a difference in a field that is not listed
// here goes unnoticed. An empty field still leaves its slash, so the others keep their places, and
// the services stay in the order parseList gives them.
std::string services(const CommandResult& result) {
    std::string text;
    for (const auto& s : ServiceState::parseList(result.output)) {
        text += s.service + "/" + s.name + "/" + s.state + "/" + s.health + "/" +
                std::to_string(s.exitCode) + " ";
    }
    return text;
}

// Sorting takes the order of the answer out of the comparison: "b" then "a" and "a" then "b" both
// read as "a b ".
std::string sortedLines(const CommandResult& result) {
    auto lines = Text::lines(result.output);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += line + " ";
    }
    return text;
}

// Only the tool's text is lowered, so words must be given in lower case. A match gives the same
// short text whatever stands around the words, so the tools may phrase the rest differently. A
// miss carries the whole answer, which then shows in the failure message.
std::string mentions(const CommandResult& result, const std::string& words) {
    return Text::lower(result.error + result.output).find(words) != std::string::npos
               ? "says " + words
               : "does not say " + words + ": " + result.error + result.output;
}

TEST_F(Conformance, TheStandInAnswersAsTheRealToolsDoInWhatTheSystemReads) {
    engine->start();
    // publish returns a reference pinned by digest, so the compose text can only be built once the
    // engine runs and the images are published.
    const std::string core = engine->publish("service", "ghcr.io/vesk-maker/core:2.4.1");
    const std::string base = engine->publish("base", "ghcr.io/vesk-maker/base:2.4.1");
    // The two services give the cases both states they need. The core service stays up and its
    // one-second health check soon reports. The once service ends with status 0 and, with restart
    // "no", stays exited for the exec case that needs a stopped service. The project name vesk and
    // the volume key data together make the volume vesk_data, which a case inspects by that name.
    const std::string compose = "name: vesk\nservices:\n"
                                "  core:\n    image: " + core + "\n"
                                "    restart: unless-stopped\n"
                                "    healthcheck:\n      test: [\"CMD\", \"/usr/bin/python3\", "
                                "\"/opt/vesk-test/service.py\", \"--check\"]\n"
                                "      interval: 1s\n"
                                "    volumes: [\"data:/var/lib/vesk\"]\n"
                                "  once:\n    image: " + base + "\n"
                                "    command: [\"sh\", \"-c\", \"exit 0\"]\n"
                                "    restart: \"no\"\n"
                                "volumes:\n  data: {}\n";
    // The empty second argument replaces the fixture's default PostgreSQL variables, which no
    // service here reads.
    writeStack(compose, "");
    // Waits for health, since a stack still starting would report a passing state in the compose
    // ps case.
    startStack();

    TempHome standInHome("standin");
    StandInMac mac(standInHome);
    mac.makeMachine();
    // The same text, digests included, so that services, project and volume have the same names on
    // both sides.
    mac.writeStack(compose, "");
    mac.startStack();

    // The source of the cp cases. It must be in both homes, because each command takes its files
    // from the home of the Stack it is built from.
    home.write("note", "a note\n");
    standInHome.write("note", "a note\n");
    const Stack real(paths());
    const Stack standIn(standInHome.paths());
    using Read = std::function<std::string(const CommandResult&)>;
    // For cases where success and exit status are all that counts and the tools' wording may
    // differ.
    const Read nothing = [](const CommandResult&) { return std::string(); };
    struct Case {
        const char* what;
        // Takes the Stack as an argument so that one entry yields the command for either side,
        // each with its own home's paths.
        std::function<Command(const Stack&)> command;
        Read read;
    };
    // The order matters: the cases run on one stack per side and leave their changes behind. The
    // note copied into the volume by one case is what the next copies back out.
    const std::vector<Case> cases{
        {"the engine's version is there",
         [](const Stack& s) { return s.docker({"info", "--format", "{{.ServerVersion}}"}, 20); },
         [](const CommandResult& r) { return r.output.empty() ? "empty" : "a version"; }},
        {"compose ps in JSON",
         [](const Stack& s) { return s.ps(); },
         services},
        {"the stack's volumes by the project's label",
         [](const Stack& s) {
             return s.docker({"volume", "ls", "--quiet", "--filter",
                              "label=com.docker.compose.project=vesk"}, 30);
         },
         sortedLines},
        {"a volume that is there",
         [](const Stack& s) { return s.docker({"volume", "inspect", "vesk_data"}, 30); }, nothing},
        {"a volume that is not there",
         [](const Stack& s) { return s.docker({"volume", "inspect", "vesk_nothing"}, 30); },
         [](const CommandResult& r) { return mentions(r, "no such volume"); }},
        {"exec passes the program's exit status on",
         [](const Stack& s) {
             // Status 3 can only come from the program itself, so it shows that exec hands it on
             // instead of a general failure code.
             return s.compose({"exec", "-T", "core", "sh", "-c", "exit 3"}, std::nullopt, 30);
         },
         nothing},
        {"exec in a service that has exited",
         [](const Stack& s) {
             return s.compose({"exec", "-T", "once", "true"}, std::nullopt, 30);
         },
         [](const CommandResult& r) { return mentions(r, "is not running"); }},
        {"a container that is not there",
         [](const Stack& s) { return s.docker({"rm", "--force", "vesk-nothing"}, 30); }, nothing},
        {"cp into a container's volume",
         [](const Stack& s) {
             return s.compose({"cp", (s.paths.home() / "note").string(), "core:/var/lib/vesk/note"},
                              std::nullopt, 30);
         },
         nothing},
        {"cp back out of it",
         [](const Stack& s) {
             // Only success and status are compared here; the content of the copied file is
             // checked after the loop.
             return s.compose({"cp", "core:/var/lib/vesk/note", (s.paths.home() / "back").string()},
                              std::nullopt, 30);
         },
         [](const CommandResult&) { return std::string(); }},
        {"cp of a file that is not there",
         [](const Stack& s) {
             return s.compose({"cp", "core:/var/lib/vesk/nothing", (s.paths.home() / "x").string()},
                              std::nullopt, 30);
         },
         [](const CommandResult& r) { return mentions(r, "could not find the file"); }},
    };
    for (const auto& c : cases) {
        const CommandResult a = run(c.command(real));
        const CommandResult b = run(c.command(standIn));
        // The parentheses around each Seen are needed: the macro would otherwise split its
        // arguments at the commas inside the braces. EXPECT_EQ does not end the test, so one run
        // reports every case that differs.
        EXPECT_EQ((Seen{b.ok(), b.status, c.read(b)}), (Seen{a.ok(), a.status, c.read(a)}))
            << c.what << "\n  real: " << a.error << a.output << "\n  stand-in: " << b.error
            << b.output;
    }
    EXPECT_EQ(readText(home.path() / "back"), "a note\n");
    EXPECT_EQ(readText(standInHome.path() / "back"), "a note\n");
}

// Which env files each service reads, as the stack choice takes them from each tool's `config`: a
// literal path, the release's settings variable, an optional file and one that is not there; the
// files' variables in each service's environment, where Compose 2.40 puts them (it leaves env_file
// out of its resolved form); and the variables Compose fills in, as each tool reads them from a
// plain release.env and from one with every form Compose reads its own way. Only `config` runs,
// which needs no engine.
TEST_F(Conformance, EnvFilesAreReadAlikeFromBothTools) {
    TempHome standInHome("standin");
    StandInMac mac(standInHome);
    ReleaseSigner signer;
    // In the service optional, the value set under environment wins over the env file: own.env
    // gives OWN_LEVEL as 2, the service keeps 3, while literal gets 2.
    const std::string compose = "services:\n"
                                "  literal:\n    image: x\n    env_file: ./own.env\n"
                                "  settings:\n    image: x\n"
                                "    env_file: [\"${VESK_SETTINGS_FILE}\"]\n"
                                "  optional:\n    image: x\n    environment: {OWN_LEVEL: \"3\"}\n"
                                "    env_file:\n      - path: ./own.env\n"
                                "      - path: ./missing.env\n        required: false\n";
    // "@STACK@" stands for each home's stack folder.
    const std::string plain = "VESK_SETTINGS_FILE=@STACK@/stack.env\n";
    // The first three bytes are the UTF-8 byte order mark, which must not become part of the first
    // variable's name. FILLED takes VESK_PORT from stack.env, so 8420 gives "8420/x". HOME and
    // COMPOSE_PROJECT_NAME are set here to values that must not win. In this literal a letter from
    // A to F right after \xBF would be read as part of the escape.
    const std::string forms = "\xEF\xBB\xBFVESK_SETTINGS_FILE=\"@STACK@/stack.env\" # settings\n"
                              "COMMENTED=v # c\n"
                              "QUOTED='v' # c\n"
                              "JOINED=\"x\"y\n"
                              "ESCAPED=\"a\\tb\\nc\\\\d\\\"e\\$f\"\n"
                              "DOLLARS=a$$b\n"
                              "FILLED=${VESK_PORT}/x\n"
                              "DEFAULTED=${UNSET:-d}\n"
                              "SPREAD=\"line1\n# not a comment\nline3\" # c\n"
                              "HOME=/not/the/tools/home\n"
                              "COMPOSE_PROJECT_NAME=other\n"
                              "FROM_HOME=${HOME}/h\n";
    // Sets up one home's files, resolves them and returns the result as one text. Each call writes
    // the files anew, so the same home serves for both forms of release.env.
    const auto seen = [&](const TempHome& at, const std::string& releaseEnv) {
        const Paths p = at.paths();
        const auto withoutHome = [&](std::string text) {
            // Searching from the start each time still ends, because the "~" put in never contains
            // the home's path. Without this step the two homes' texts could not be equal.
            for (size_t i = text.find(at.path().string()); i != std::string::npos;
                 i = text.find(at.path().string())) {
                text.replace(i, at.path().string().size(), "~");
            }
            return text;
        };
        Files::makeFolders(p.stack(), 0700);
        Files::writeAtomically(p.stackEnv(), "POSTGRES_PASSWORD=pw-of-the-test\nVESK_PORT=8420\n",
                               0600);
        std::string release = releaseEnv;
        for (size_t i = release.find("@STACK@"); i != std::string::npos;
             i = release.find("@STACK@")) {
            // 7 is the length of "@STACK@".
            release.replace(i, 7, p.stack().string());
        }
        Files::writeAtomically(p.releaseEnv(), release, 0600);
        // Compose takes "./own.env" from the folder of the compose file, so it lies beside
        // compose.yml. The file missing.env is deliberately never written.
        at.write(p.stackOwn() / "own.env", "OWN_LEVEL=2\n");
        at.write(p.stackOwn() / "compose.yml", compose);
        SystemRunner runner;
        const StackUpdater updater(p,  runner,
                                   ReleaseStore{p, signer.keys(), AppInfo::version,
                                                ReleaseCheck::registries()},
                                   nullptr, [](const std::string&) {});
        const auto resolved = updater.resolve(p.stackOwn() / "compose.yml", p.releaseEnv());
        // The error becomes the text itself. If both tools failed with the same error, the texts
        // would match, but the check for the settings path in the loop below would still fail.
        if (!resolved.json) {
            return "not resolved: " + resolved.error;
        }
        std::string text;
        for (const auto& [name, service] : (*resolved.json)["services"].items()) {
            // A service without the key reads as "null". The environment needs no withoutHome, as
            // no value the services get here holds a path.
            text += name + ": env_file " +
                    withoutHome(service.value("env_file", nlohmann::json()).dump()) +
                    ", environment " + service.value("environment", nlohmann::json()).dump() +
                    "\n";
        }
        // The docker tool hands its plugins a socket of its own under DOCKER_CLI_PLUGIN_*: no
        // variable of Compose's reading.
        for (const auto& [name, value] : resolved.environment) {
            if (!Text::startsWith(name, "DOCKER_CLI_PLUGIN_")) {
                text += name + "=" + withoutHome(value) + "\n";
            }
        }
        return text + (resolved.text.find("env_file") == std::string::npos
                           ? "the text reads no file"
                           : "the text reads its env files");
    };
    // Declared outside the loop because the checks after it read the last text, the one from
    // forms; forms must therefore stay last in the list.
    std::string real;
    for (const auto& releaseEnv : {plain, forms}) {
        real = seen(home, releaseEnv);
        EXPECT_EQ(seen(standInHome, releaseEnv), real) << releaseEnv;
        // Shows that the variable was filled in with the full path and that the file is given as
        // an object with a path, which equality of the two texts alone would not prove.
        EXPECT_THAT(real, ::testing::HasSubstr("settings: env_file [{\"path\":\"~/Library/"))
            << releaseEnv;
    }
    // Where Compose 2.40.3 reads the forms otherwise than line by line up to the "=".
    for (const std::string line :
         {"COMMENTED=v\n", "QUOTED=v\n", "JOINED=x\n", "ESCAPED=a\tb\nc\\d\"e$f\n",
          "DOLLARS=a$b\n", "FILLED=8420/x\n", "DEFAULTED=d\n",
          "SPREAD=line1\n# not a comment\nline3\n", "HOME=~\n", "COMPOSE_PROJECT_NAME=vesk\n",
          "FROM_HOME=~/h\n"}) {
        // The line breaks at both ends tie the match to a whole entry: JOINED must be exactly "x",
        // as "xy" would not match. The service lines come before the variables, so even the first
        // variable has a line break ahead of it.
        EXPECT_THAT(real, ::testing::HasSubstr("\n" + line)) << real;
    }
}

} // namespace
} // namespace vesk::test
