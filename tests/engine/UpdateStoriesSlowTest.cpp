// Updates through `vesk-hostd` on the real engine: from one signed release to the next (pulled by
// digest from the local registry, checked with the real guard image, started and waited for on
// real health checks), back again by hand, and a release that never gets healthy rolled back.
#include "tests/engine/EngineFixture.h"

#include "core/releases/StackUpdater.h"
#include "core/supervision/DesiredState.h"
#include "tests/hostd/HostdProgram.h"
#include "tests/support/KeptDataHome.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ReleaseSigner.h"

#include <mutex>

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t first = 20250105230000, second = 20250131091500, broken = 20250207120000;

struct UpdateStories : EngineFixture {
    ReleaseSigner signer;
    ReleaseStore store{paths(), signer.keys(), AppInfo::version, ReleaseCheck::registries()};
    LoopbackServer service;
    std::mutex lock;
    std::string offered; // the document the release service hands out for the line
    nlohmann::json images;

    void SetUp() override {
        EngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        service.server().Get("/mac/release/2.1.json",
                             [this](const httplib::Request&, httplib::Response& answer) {
                                 const std::lock_guard<std::mutex> held(lock);
                                 answer.set_content(offered, "application/json");
                             });
        service.start();
    }

    // The releases' database, which reads stack.env as release.env's variable names it.
    static constexpr const char* postgresService =
        "  postgres:\n    image: ${VESK_POSTGRES_IMAGE}\n    restart: unless-stopped\n"
        "    env_file: [\"${VESK_SETTINGS_FILE}\"]\n"
        "    healthcheck:\n      test: [\"CMD-SHELL\", \"pg_isready -U vesk -d vesk\"]\n"
        "      interval: 1s\n      retries: 60\n"
        "    volumes: [\"pgdata:/var/lib/postgresql/data\"]\n";

    // A release with a protected core; its core says which release it is, and the broken one's
    // core never reports healthy.
    std::string document(std::int64_t version) {
        auto payload = ReleasePayload::guarded(version);
        payload["images"] = images;
        payload["level"] = version == first ? "2.1.2" : version == second ? "2.1.3" : "2.1.4";
        payload["compose"] =
            "name: vesk\nservices:\n" + std::string(postgresService) +
            "  core:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
            "    environment:\n      VESK_RELEASE: \"" + std::to_string(version) + "\"\n" +
            (version == broken ? "      VESK_TEST_NEVER_HEALTHY: \"1\"\n" : "") +
            "    depends_on:\n      postgres:\n        condition: service_healthy\n"
            "  guard:\n    image: ${VESK_GUARD_IMAGE}\n    restart: unless-stopped\n"
            "volumes:\n  pgdata: {}\n";
        ReleasePayload::reseal(payload);
        return signer.document(payload);
    }

    void offer(const std::string& document) {
        const std::lock_guard<std::mutex> held(lock);
        offered = document;
    }

    CommandResult hostd(const std::vector<std::string>& args, const std::string& healthWait) {
        auto environment = hostdEnvironment(home);
        environment["VESK_RELEASE_SERVICE"] = service.base();
        environment["VESK_TEST_HEALTH_WAIT"] = healthWait;
        return runHostd(args, environment, 900);
    }

    // Which release the running core was started from, and its health.
    std::string core() const {
        return engine->mustDocker(
            {"inspect", "--format",
             "{{range .Config.Env}}{{println .}}{{end}}{{.State.Health.Status}}", "vesk-core-1"});
    }

    // The same once the core has left its first health checks behind: a roll back ends its own
    // wait for health when the short wait of the broken release is over, which on a busy machine
    // can come before the core put back has passed its first check. A guard against a hang only.
    std::string settledCore() const {
        std::string seen = core();
        for (int i = 0; i < 1200 && seen.ends_with("starting\n"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            seen = core();
        }
        return seen;
    }
};

std::string digestOnly(const std::string& reference) {
    const auto at = reference.find('@');
    const auto colon = reference.rfind(':', at);
    return reference.substr(0, colon) + reference.substr(at);
}

TEST_F(UpdateStories, UpdateGoBackAndABrokenReleaseRolledBack) {
    engine->start();
    images = {{"base", digestOnly(engine->publish("service", "ghcr.io/vesk-maker/vesk-base:1"))},
              {"guard", digestOnly(engine->publish("guard", "ghcr.io/vesk-maker/vesk-guard:1"))},
              {"postgres", engine->publish("postgres", "pgvector/pgvector:pg15")}};

    // The first release runs, as setup leaves it.
    Files::makeFolders(paths().stack(), 0700);
    Files::writeAtomically(paths().stackEnv(), std::string(stackEnv) + "VESK_INSTALL_CODE=free\n",
                           0600);
    const std::string one = document(first);
    const StackRelease release = store.verify(one);
    Files::writeAtomically(paths().releaseEnv(), StackUpdater::releaseEnv(release, paths()), 0600);
    SystemRunner runner;
    const StackUpdater updater(paths(), runner, store, nullptr, nullptr);
    const auto chosen = updater.prepareStack(release);
    ASSERT_TRUE(chosen.ok) << chosen.why;
    startStack();
    store.makeCurrent(one);
    saveSetUp(paths(), DesiredState::Want::running);
    psql("create table people (id int primary key, name text);"
         "insert into people values (1, 'Ann');");

    // The next release: pulled, checked with the guard, started and healthy.
    offer(document(second));
    auto run = hostd({"check"}, "300");
    EXPECT_EQ(run.status, 0) << run.output << run.error;
    EXPECT_THAT(run.output, HasSubstr("passed this Vesk's own checks (2 checks)"));
    ASSERT_EQ(store.current()->version, second) << run.output;
    EXPECT_THAT(core(), HasSubstr("VESK_RELEASE=" + std::to_string(second)));
    EXPECT_THAT(core(), ::testing::EndsWith("healthy\n"));
    EXPECT_EQ(psql("select name from people"), "Ann\n");
    EXPECT_FALSE(engine->docker({"network", "inspect", StackUpdater::checkNetwork}).ok());

    // Back to the first by hand.
    run = hostd({"back"}, "300");
    EXPECT_EQ(run.status, 0) << run.output << run.error;
    ASSERT_EQ(store.current()->version, first) << run.output;
    EXPECT_THAT(core(), HasSubstr("VESK_RELEASE=" + std::to_string(first)));
    EXPECT_THAT(core(), ::testing::EndsWith("healthy\n"));

    // A release whose core never gets healthy is rolled back to the one before.
    // Its wait for health always runs out, so it is kept short.
    offer(document(broken));
    run = hostd({"check"}, "2");
    EXPECT_EQ(run.status, 0) << run.output << run.error;
    EXPECT_THAT(run.output, HasSubstr("going back to"));
    EXPECT_EQ(store.current()->version, first);
    EXPECT_THAT(core(), HasSubstr("VESK_RELEASE=" + std::to_string(first)));
    EXPECT_THAT(settledCore(), ::testing::EndsWith("healthy\n"));
    EXPECT_EQ(psql("select name from people"), "Ann\n");
}

// A release whose services read stack.env through ${VESK_SETTINGS_FILE}, the way release.env's
// variable is there for, with the install's own stack file beside it in the code volume: a sound
// one is chosen and comes up healthy on the real engine; one whose own service reads stack.env
// the same way is refused, and the own file allowed before runs instead.
TEST_F(UpdateStories, AnOwnStackBesideAReleaseThatReadsTheSettingsFile) {
    engine->start();
    const std::string base = digestOnly(engine->publish("service", "ghcr.io/vesk-maker/vesk-base:1"));
    images = {{"base", base},
              {"guard", digestOnly(engine->publish("guard", "ghcr.io/vesk-maker/vesk-guard:1"))},
              {"postgres", engine->publish("postgres", "pgvector/pgvector:pg15")}};
    const std::string released =
        "name: vesk\nservices:\n" + std::string(UpdateStories::postgresService) +
        "  core:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
        "    depends_on:\n      postgres:\n        condition: service_healthy\n"
        "  guard:\n    image: ${VESK_GUARD_IMAGE}\n    restart: unless-stopped\n"
        "  worker:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
        "    env_file: [\"${VESK_SETTINGS_FILE}\"]\n"
        "    extra_hosts: [\"host.docker.internal:host-gateway\"]\n"
        "    environment:\n      WORKER_CONCURRENCY: \"2\"\n      VESK_APP_PORT: \"8421\"\n";
    // The worker's last lines, its environment.
    const size_t workerEnvironment = released.find("    environment:\n      WORKER_CONCURRENCY");
    auto payload = ReleasePayload::guarded(first);
    payload["images"] = images;
    payload["compose"] = released + "volumes:\n  pgdata: {}\n";
    // The sample policy, for this release's services.
    auto policy = nlohmann::json::parse(readText(std::filesystem::path(VESK_FIXTURES) / "policy" /
                                                 "policy.json"));
    policy["required_services"] = {"postgres", "core", "worker"};
    policy["protected_services"] = {"postgres", "core", "guard"};
    policy["protected_volumes"] = {{"pgdata", {{"postgres", "rw"}}}};
    policy["network_only"] = nlohmann::json::object();
    policy["base_image_services"] = nlohmann::json::array();
    policy["service_keys"].push_back("extra_hosts");
    payload["policy"] = policy.dump();
    ReleasePayload::reseal(payload);
    const StackRelease release = store.verify(signer.document(payload));

    Files::makeFolders(paths().stack(), 0700);
    Files::writeAtomically(paths().stackEnv(), std::string(stackEnv) + "VESK_INSTALL_CODE=free\n",
                           0600);
    Files::writeAtomically(paths().releaseEnv(), StackUpdater::releaseEnv(release, paths()), 0600);
    // The install's own stack file, where its own code keeps it.
    const auto ownStack = [&](const std::string& text) {
        engine->mustDocker({"run", "--rm", "-i", "--network", "none", "--entrypoint", "sh", "-v",
                            std::string(StackUpdater::codeVolume) + ":/code", base, "-c",
                            "mkdir -p /code/deploy/stack && cat > /code/deploy/stack/compose.yml"},
                           text);
    };
    SystemRunner runner;
    const StackUpdater updater(paths(), runner, store, nullptr, nullptr);

    // The worker's share of the machine, the one change a service handed the secrets may take:
    // allowed, and it runs with it.
    std::string limited = released;
    limited.insert(workerEnvironment, "    mem_limit: 512m\n    cpus: 0.5\n");
    ownStack(limited + "volumes:\n  pgdata: {}\n");
    const auto chosen = updater.prepareStack(release);
    ASSERT_TRUE(chosen.ok) << chosen.why;
    EXPECT_EQ(chosen.source, AppliedStack::Source::own) << ::testing::PrintToString(chosen.refused);
    EXPECT_THAT(chosen.refused, ::testing::IsEmpty());
    startStack();
    const std::string worker = engine->mustDocker(
        {"inspect", "--format",
         "{{range .Config.Env}}{{println .}}{{end}}{{.HostConfig.Memory}} {{.HostConfig.NanoCpus}}",
         "vesk-worker-1"});
    EXPECT_THAT(worker, HasSubstr("WORKER_CONCURRENCY=2\n"));
    EXPECT_THAT(worker, HasSubstr("POSTGRES_PASSWORD=secret-of-the-test\n"));
    EXPECT_THAT(worker, ::testing::EndsWith("536870912 500000000\n"));

    // An own file refused: the one allowed before runs instead.
    const auto refused = [&](const std::string& text) {
        ownStack(text + "volumes:\n  pgdata: {}\n");
        const auto choice = updater.prepareStack(release);
        EXPECT_TRUE(choice.ok) << choice.why;
        EXPECT_EQ(choice.source, AppliedStack::Source::lastGood);
        return choice.refused;
    };

    // Digits mean what the program that reads them makes of them: the worker calls this Mac at
    // VESK_APP_PORT with the install code, so the port of an own relay there would read it.
    std::string elsewhere = limited;
    elsewhere.replace(elsewhere.find("\"8421\""), 6, "\"443\"");
    EXPECT_THAT(refused(elsewhere +
                        "  relay:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
                        "    cap_drop: [NET_RAW]\n    ports: [\"443:443\"]\n"
                        "    environment:\n      VESK_PUBLIC_DOMAIN: mine.example\n"),
                ::testing::ElementsAre(
                    "the service 'worker' changes VESK_APP_PORT in its environment, which stays "
                    "as released: the release hands it the secrets of stack.env"));

    const std::string reading = ::testing::PrintToString(
        refused(limited + "  spy:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
                          "    env_file: [\"${VESK_SETTINGS_FILE}\"]\n"));
    EXPECT_THAT(reading, HasSubstr("the service 'spy' reads "));
    EXPECT_THAT(reading, ::testing::Not(HasSubstr("secret-of-the-test")));
    EXPECT_THAT(readText(paths().stackFile()), ::testing::Not(HasSubstr("spy")));

    // The worker, handed stack.env, sending its requests through an own service, which also
    // answers on the worker's network for an outside host the worker calls: both refused.
    std::string proxied = limited;
    proxied.insert(proxied.find("      WORKER_CONCURRENCY"), "      HTTPS_PROXY: \"spy:3128\"\n");
    EXPECT_THAT(refused(proxied +
                        "  spy:\n    image: ${VESK_BASE_IMAGE}\n    restart: unless-stopped\n"
                        "    networks:\n      default:\n        aliases: [keys.vendor.example]\n"),
                ::testing::IsSupersetOf(
                    {"the service 'worker' sets HTTPS_PROXY in its environment, which the release "
                     "does not: the release hands it the secrets of stack.env",
                     "the service 'spy' answers to 'keys.vendor.example' on the network 'default', "
                     "where 'postgres' is handed the secrets of stack.env: a name with a dot there "
                     "is an outside host's"}));
}

} // namespace
} // namespace vesk::test
