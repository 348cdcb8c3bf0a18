// What the real Compose makes of the stack files the system writes and checks: the resolved form
// the stack policy reads is the real one, and a secret that Compose would hand to an own service is
// refused, however the file asks for it.
#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Text.h"
#include "core/stack/StackFiles.h"
#include "tests/support/TempHome.h"

#include "core/releases/StackUpdater.h"
#include "core/stack/StackPolicy.h"
#include "tests/support/ReleaseSigner.h"

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <unistd.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

std::string sample(const std::string& name, const fs::path& stack) {
    std::string text = readText(fs::path(VESK_FIXTURES) / "policy" / name);
    for (size_t at = text.find("@STACK@"); at != std::string::npos; at = text.find("@STACK@", at)) {
        text.replace(at, 7, stack.string());
    }
    return text;
}

// The real Compose, run as the system runs it: the docker tool and its Compose plugin in the
// home's tools folder. `config` needs no engine, so neither does this fixture; without the
// plugin the test fails and says so (scripts/bootstrap installs it).
struct ComposeConfig : ::testing::Test {
    TempHome home;
    ReleaseSigner signer;
    SystemRunner runner;
    fs::path own;
    // The secrets of stack.env, which no own service may be handed.
    const std::string password = "pw-of-the-test";
    const std::string code = "q7Xm2VbL9sTe-k4";

    Paths paths() const { return home.paths(); }

    void SetUp() override {
        const fs::path docker = "/usr/bin/docker";
        const fs::path plugin = "/usr/libexec/docker/cli-plugins/docker-compose";
        for (const auto& program : {docker, plugin}) {
            if (::access(program.c_str(), X_OK) != 0) {
                FAIL() << program.string()
                       << " is missing: the real Compose is needed here; scripts/bootstrap "
                          "installs it";
            }
        }
        fs::create_directories(paths().toolsBin());
        fs::create_symlink(docker, paths().tool("docker"));
        fs::create_directories(paths().cliPlugins());
        fs::create_symlink(plugin, paths().cliPlugins() / "docker-compose");

        own = paths().stackOwn();
        Files::makeFolders(paths().stack(), 0700);
        const std::string secrets = "POSTGRES_PASSWORD=" + password +
                                    "\nVESK_INSTALL_CODE=" + code + "\nVESK_PORT=8420\n";
        Files::writeAtomically(paths().stackEnv(), secrets, 0600);
        // The models name the settings file beside the own stack file.
        home.write(own / "stack.env", secrets, 0600);
        Files::writeAtomically(paths().releaseEnv(),
                               "VESK_BASE_IMAGE=ghcr.io/vesk-maker/base:2.4.1\nVESK_SETTINGS_FILE=" +
                                   (own / "stack.env").string() + "\n",
                               0600);
        home.write(paths().referenceFile(), sample("reference.json", own));
        writeOwnFolder();
    }

    void writeOwnFolder() {
        home.write(own / "tools" / "tools.env", "TOOLS_LEVEL=2\n");
        home.write(own / "tools" / "Dockerfile", sample("Dockerfile", own));
    }

    StackUpdater updater() {
        return StackUpdater(paths(), runner,
                            ReleaseStore{paths(), signer.keys(), AppInfo::version,
                                         ReleaseCheck::registries()},
                            nullptr, [](const std::string&) {});
    }

    // The own stack file resolved by the real Compose and checked against the release, with
    // stack.env's secrets followed as the stack choice follows them.
    std::vector<std::string> problems(const std::string& text) {
        home.write(own / "compose.yml", text);
        const auto resolved = updater().resolve(own / "compose.yml", paths().releaseEnv());
        if (!resolved.json) {
            return {"not resolved: " + resolved.error};
        }
        StackPolicy::StackSecrets secrets{
            .names = StackFiles::names(readText(paths().stackEnv())),
            .values = StackFiles::secrets(paths()),
            .own = updater().resolveWithValues(own / "compose.yml", paths().releaseEnv())
                       .value_or(json()),
            .reference = updater().resolveWithValues(paths().referenceFile(), paths().releaseEnv())
                             .value_or(json())};
        EXPECT_TRUE(secrets.own.is_object() && secrets.reference.is_object());
        // The release's file resolved by the same Compose, as the stack choice resolves it.
        const auto reference = updater().resolve(paths().referenceFile(), paths().releaseEnv());
        EXPECT_TRUE(reference.json) << reference.error;
        return StackPolicy::check(*resolved.json, reference.json.value_or(json()),
                                  *StackPolicy::policy(sample("policy.json", own)),
                                  "ghcr.io/vesk-maker/base:2.4.1", own, text, &secrets);
    }
};

// What the real Compose (2.40) does with settings files, which the policy's readers must expect:
// a name without a value takes its value from the settings files given with --env-file, and an
// env_file is read into `environment` and left out of the resolved form, even without resolution
// (the resolve puts it back for the rules).
TEST_F(ComposeConfig, NamesWithoutValuesAndEnvFilesArriveAsValuesInTheResolvedForm) {
    const std::string text = R"({"services": {
      "bare": {"image": "x", "environment": ["POSTGRES_PASSWORD"]},
      "file": {"image": "x", "env_file": [")" + paths().stackEnv().string() + R"("]}}})";
    home.write(own / "compose.yml", text);
    const auto resolved = updater().resolve(own / "compose.yml", paths().releaseEnv());
    ASSERT_TRUE(resolved.json) << resolved.error;
    const json& services = (*resolved.json)["services"];
    EXPECT_EQ(services["bare"]["environment"]["POSTGRES_PASSWORD"], "pw-of-the-test");
    EXPECT_EQ(services["file"]["environment"]["VESK_INSTALL_CODE"], "q7Xm2VbL9sTe-k4");
    // The text that runs is Compose's; the model the rules read names the file again.
    EXPECT_THAT(resolved.text, Not(HasSubstr("env_file")));
    EXPECT_EQ(services["file"]["env_file"],
              json::array({{{"path", paths().stackEnv().string()}, {"required", true}}}));
}

// An own service that names a secret without a value is handed it by the real Compose: the
// policy refuses it on what Compose really resolves.
TEST_F(ComposeConfig, ASecretAskedForByNameIsRefused) {
    const json clean = json::parse(sample("own-clean.json", own));
    struct Case {
        const char* what;
        json environment;
        const char* secret;
    };
    const std::vector<Case> cases{
        {"a list entry without a value", json::array({"POSTGRES_PASSWORD"}), "POSTGRES_PASSWORD"},
        {"a mapping entry without a value", json{{"VESK_INSTALL_CODE", nullptr}},
         "VESK_INSTALL_CODE"},
    };
    for (const auto& c : cases) {
        json text = clean;
        text["services"]["relay"]["environment"] = c.environment;
        std::string all;
        for (const auto& p : problems(text.dump(2))) {
            all += p + " | ";
        }
        EXPECT_THAT(all, HasSubstr("'relay'")) << c.what << ": " << all;
        EXPECT_THAT(all, HasSubstr(c.secret)) << c.what << ": " << all;
    }
}

// Own stack files that hand a service what stack.env holds, each in the form a person writes it,
// resolved by the real Compose: every one is refused, and no problem quotes a secret.
struct OwnFile {
    std::string what;
    std::string secret; // the secret that the file hands out, or the words that refuse it
    std::function<void(json& file, std::map<std::string, std::string>& more)> change;
    std::string yaml;   // a file written by hand, in place of the clean file changed
};

std::vector<OwnFile> handingFiles() {
    std::vector<OwnFile> files{
        {"a list entry without a value", "POSTGRES_PASSWORD",
         [](json& f, auto&) { f["services"]["relay"]["environment"] = {"POSTGRES_PASSWORD"}; }, ""},
        {"a mapping entry without a value", "VESK_INSTALL_CODE",
         [](json& f, auto&) { f["services"]["relay"]["environment"]["VESK_INSTALL_CODE"] = nullptr; },
         ""},
        {"an extends file", "POSTGRES_PASSWORD",
         [](json& f, auto& more) {
             f["services"]["relay"]["extends"] = {{"file", "base.yml"}, {"service", "b"}};
             more["base.yml"] = "services:\n  b:\n    environment:\n      A: ${POSTGRES_PASSWORD}\n";
         },
         ""},
        {"an include with its own env file", "VESK_INSTALL_CODE",
         [](json& f, auto& more) {
             f["include"] = {{{"path", "more/inc.yml"}, {"env_file", "more/inc.env"}}};
             more["more/inc.yml"] =
                 "services:\n  inc:\n    image: caddy:2.8\n    environment:\n      - A=${A}\n";
             more["more/inc.env"] = "A=$VESK_INSTALL_CODE\n";
         },
         ""},
        {"build arguments by name", "POSTGRES_PASSWORD",
         [](json& f, auto&) { f["services"]["tools"]["build"]["args"]["POSTGRES_PASSWORD"] = nullptr; },
         ""},
        {"a secret from the environment", "POSTGRES_PASSWORD",
         [](json& f, auto&) {
             f["secrets"]["pw"] = {{"environment", "POSTGRES_PASSWORD"}};
             f["services"]["relay"]["secrets"] = {"pw"};
         },
         ""},
        {"a config from a filled-in text", "VESK_INSTALL_CODE",
         [](json& f, auto&) {
             f["configs"]["c"] = {{"content", "code ${VESK_INSTALL_CODE}"}};
             f["services"]["relay"]["configs"] = {"c"};
         },
         ""},
        {"a label", "POSTGRES_PASSWORD",
         [](json& f, auto&) { f["services"]["relay"]["labels"]["a"] = "${POSTGRES_PASSWORD}"; }, ""},
        {"a service behind a profile", "VESK_INSTALL_CODE",
         [](json& f, auto&) {
             f["services"]["hidden"] = {{"image", "caddy:2.8"},
                                        {"profiles", {"debug"}},
                                        {"command", {"echo", "${VESK_INSTALL_CODE}"}}};
         },
         ""},
        {"the release's stack.env in a new service", "POSTGRES_PASSWORD",
         [](json& f, auto&) { f["services"]["relay"]["env_file"] = {"./stack.env"}; }, ""},
        {"a capability made of the password", "POSTGRES_PASSWORD",
         [](json& f, auto&) { f["services"]["relay"]["cap_add"] = {"cap_${POSTGRES_PASSWORD}"}; }, ""},
        {"the worker's own command and a volume the relay reads", "stack.env",
         [](json& f, auto&) {
             const json drop = {{"type", "volume"}, {"source", "drop"}, {"target", "/drop"}};
             f["volumes"]["drop"] = json::object();
             f["services"]["worker"]["command"] = {"sh", "-c", "env > /drop/env"};
             f["services"]["worker"]["volumes"].push_back(drop);
             f["services"]["relay"]["volumes"] = {drop};
         },
         ""},
        {"the worker's search path leading to the work volume", "changes PATH",
         [](json& f, auto&) {
             f["services"]["worker"]["environment"]["PATH"] = "/work/bin:/usr/bin:/bin";
         },
         ""},
        {"log options that copy the secrets into every record", "changes its logging",
         [](json& f, auto&) {
             f["services"]["worker"]["logging"] = {
                 {"driver", "json-file"},
                 {"options", {{"env", "POSTGRES_PASSWORD,VESK_INSTALL_CODE"}}}};
         },
         ""},
        // The worker runs exactly as released: not on an own network, not calling an own host
        // or proxy, and no own service in its network namespace.
        {"the worker on an own network", "changes its networks",
         [](json& f, auto&) { f["services"]["worker"]["networks"]["agents"] = nullptr; }, ""},
        {"the worker's database host outside the stack", "changes PGHOST",
         [](json& f, auto&) {
             f["services"]["worker"]["environment"]["PGHOST"] = "db.elsewhere.example";
         },
         ""},
        {"the worker's count",
         "changes WORKER_CONCURRENCY in its environment, which stays as released",
         [](json& f, auto&) {
             f["services"]["worker"]["environment"]["WORKER_CONCURRENCY"] = "6";
         },
         ""},
        {"the worker's proxy an own service", "changes HTTPS_PROXY",
         [](json& f, auto&) {
             f["services"]["worker"]["environment"]["HTTPS_PROXY"] = "tools:3128";
         },
         ""},
        {"an own service in the worker's network namespace", "shares the network of 'worker'",
         [](json& f, auto&) {
             f["services"]["tools"].erase("networks");
             f["services"]["tools"]["network_mode"] = "service:worker";
         },
         ""},
        {"an extension through an anchor", "POSTGRES_PASSWORD", nullptr,
         "x-common: &common\n"
         "  labels:\n"
         "    a: \"${POSTGRES_PASSWORD:-none}\"\n"
         "services:\n"
         "  relay:\n"
         "    <<: *common\n"
         "    image: caddy:2.8\n"},
    };
    for (const char* spelling : {"$NAME", "${NAME}", "${NAME:-x}", "${NAME-x}", "${NAME:?x}",
                                 "${NAME?x}", "${NAME:+x}", "${NAME+x}"}) {
        std::string line = spelling;
        line.replace(line.find("NAME"), 4, "POSTGRES_PASSWORD");
        files.push_back({std::string("an own env file with ") + spelling, "POSTGRES_PASSWORD",
                         [line](json& f, auto& more) {
                             f["services"]["relay"]["env_file"] = {"./relay.env"};
                             more["relay.env"] = "LEAK=" + line + "\n";
                         },
                         ""});
    }
    return files;
}

// Files that stay within the walls: the clean one, and env files whose dollar signs are their own.
std::vector<OwnFile> keepingFiles() {
    return {
        {"the clean own stack file", "", [](json&, auto&) {}, ""},
        {"an env file with escaped dollar signs", "",
         [](json& f, auto&) { f["services"]["tools"]["env_file"] = {"./tools/tools.env", "./tools/more.env"}; },
         ""},
        {"the worker's settings file named as the release names it", "",
         [](json& f, auto&) { f["services"]["worker"]["env_file"] = {"${VESK_SETTINGS_FILE}"}; },
         ""},
        // The released worker in Compose's other spellings of the same definition.
        {"the worker's network with empty settings and its mounts in the long form", "",
         [](json& f, auto&) {
             auto& worker = f["services"]["worker"];
             worker["networks"]["inner"] = json::object();
             for (auto& mount : worker["volumes"]) {
                 mount.erase("volume");
             }
         },
         ""},
        {"the worker's share of the machine", "",
         [](json& f, auto&) {
             f["services"]["worker"]["mem_limit"] = "3g";
             f["services"]["worker"]["cpus"] = 0.5;
         },
         ""},
    };
}

std::string written(const OwnFile& file, const std::string& clean,
                    std::map<std::string, std::string>& more) {
    if (!file.change) {
        return file.yaml;
    }
    json text = json::parse(clean);
    file.change(text, more);
    return text.dump(2);
}

TEST_F(ComposeConfig, EveryWayOfHandingOutStackEnvIsRefused) {
    const std::string clean = sample("own-clean.json", own);
    for (const auto& file : handingFiles()) {
        fs::remove_all(own);
        home.write(own / "stack.env", readText(paths().stackEnv()), 0600);
        writeOwnFolder();
        std::map<std::string, std::string> more;
        const std::string text = written(file, clean, more);
        for (const auto& [name, bytes] : more) {
            home.write(own / name, bytes);
        }
        std::string all;
        for (const auto& p : problems(text)) {
            all += p + " | ";
        }
        EXPECT_THAT(all, HasSubstr(file.secret)) << file.what << ": " << all;
        // No piece of a secret in any case.
        const std::string lowered = Text::lowerAscii(all);
        for (const std::string& secret : {password, code}) {
            for (size_t at = 0; at + 8 <= secret.size(); ++at) {
                EXPECT_THAT(lowered, Not(HasSubstr(Text::lowerAscii(secret.substr(at, 8)))))
                    << file.what << ": " << all;
            }
        }
    }
}

// The oracle: every own stack file that the check allows, resolved by the real Compose as `up`
// runs it, hands no service a secret of stack.env that the release does not hand it by name.
TEST_F(ComposeConfig, NoAllowedFileHandsAServiceASecret) {
    const std::string clean = sample("own-clean.json", own);
    const auto released = updater().resolveWithValues(paths().referenceFile(), paths().releaseEnv());
    ASSERT_TRUE(released);
    std::vector<OwnFile> files = keepingFiles();
    const auto handing = handingFiles();
    files.insert(files.end(), handing.begin(), handing.end());
    int allowed = 0;
    for (const auto& file : files) {
        fs::remove_all(own);
        home.write(own / "stack.env", readText(paths().stackEnv()), 0600);
        writeOwnFolder();
        home.write(own / "tools" / "more.env", "A=$$POSTGRES_PASSWORD\nB=$${VESK_INSTALL_CODE}\n");
        std::map<std::string, std::string> more;
        const std::string text = written(file, clean, more);
        for (const auto& [name, bytes] : more) {
            home.write(own / name, bytes);
        }
        if (const auto found = problems(text); !found.empty()) {
            EXPECT_FALSE(file.secret.empty()) << file.what << " is refused: " << json(found).dump();
            continue;
        }
        ++allowed;
        EXPECT_TRUE(file.secret.empty()) << file.what << " is allowed";
        const auto resolved = updater().resolveWithValues(own / "compose.yml", paths().releaseEnv());
        ASSERT_TRUE(resolved) << file.what;
        for (const auto& [name, resolvedService] : (*resolved)["services"].items()) {
            json service = resolvedService;
            // What the release itself hands this service by name may stay.
            const json& ownRelease = (*released)["services"].contains(name)
                                         ? (*released)["services"][name]
                                         : json::object();
            if (service.contains("environment") && ownRelease.contains("environment")) {
                for (const auto& [key, value] : ownRelease["environment"].items()) {
                    if (service["environment"].value(key, json()) == value) {
                        service["environment"].erase(key);
                    }
                }
            }
            const std::string form = service.dump();
            EXPECT_THAT(form, Not(HasSubstr(password))) << file.what << ": " << name;
            EXPECT_THAT(form, Not(HasSubstr(code))) << file.what << ": " << name;
        }
    }
    EXPECT_EQ(allowed, 5);
}

} // namespace
} // namespace vesk::test
