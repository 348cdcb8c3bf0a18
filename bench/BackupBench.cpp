// A database backup of a realistic size (some 200 MB of rows) through the stack updater, against
// pg_dump run by hand on the same database: the system's overhead over pg_dump itself, as a ratio.
//
// The stack runs on the stand-in Mac of the tests (stand-in docker over a private PostgreSQL
// server), so the updater's commands run for real: pg_dump inside the postgres service, the copy
// out of the container, the clean-up, the rename and the prune. The stand-in's own cost per
// command (a Python start, some tens of milliseconds) and its copy stand for Docker's.

#include "core/foundation/ProcessRunner.h"
#include "core/releases/StackUpdater.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

// The stand-in Mac and its database server are test support, built into this program here; they
// find the stand-in in the source tree that the build names (the build folder may be anywhere).
#define VESK_SOURCE_DIR VESK_BENCH_SOURCE_DIR
#include "tests/support/PostgresServer.cpp"
#include "tests/support/StandInMac.cpp"
#include "tests/support/TempHome.cpp"

namespace {

namespace fs = std::filesystem;
using vesk::test::PostgresServer;
using vesk::test::StandInMac;
using vesk::test::TempHome;

constexpr const char* stackFile = R"({
  "name": "vesk",
  "services": {
    "postgres": {"image": "postgres:16.4", "restart": "unless-stopped",
                 "volumes": [{"type": "volume", "source": "pgdata",
                              "target": "/var/lib/postgresql/data"}]},
    "core": {"image": "ghcr.io/vesk-maker/core:2.4.1", "restart": "unless-stopped"}
  },
  "volumes": {"pgdata": {"name": "vesk_pgdata"}}
})";

class FixedClock final : public vesk::Clock {
public:
    double now() override { return now_ += 60; }
    void sleep(double) override {}

private:
    double now_ = 1738314900;
};

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_DatabaseBackupOverPgDump(benchmark::State& state) {
    PostgresServer& server = PostgresServer::shared();
    TempHome home;
    StandInMac mac(home);
    mac.makeMachine();
    mac.useDatabase(server);
    mac.writeStack(stackFile);
    mac.startStack();
    // Some 200 MB of rows: chat-like text in two tables with an index each.
    server.execute("vesk",
                   "create table people (id int primary key, name text);"
                   "insert into people select g, 'person ' || g from generate_series(1, 50000) g;"
                   "create table chats (id bigserial primary key, person int references "
                   "people(id), said text, at timestamptz default now());"
                   "insert into chats (person, said) select 1 + g % 50000, repeat(md5(g::text), "
                   "5) || ' ' || g from generate_series(1, 1100000) g;");
    server.execute("vesk", "vacuum analyze");
    const std::string size =
        server.query("vesk", "select pg_size_pretty(pg_database_size('vesk'))");

    vesk::SystemRunner runner;
    FixedClock clock;
    const vesk::StackUpdater updater(
        home.paths(), runner,
        vesk::ReleaseStore{home.paths(), {}, vesk::AppInfo::version,
                           vesk::ReleaseCheck::registries()},
        nullptr, nullptr, clock);
    const fs::path byHand = home.path() / "by-hand.dump";

    double dumpTime = 0;
    double backupTime = 0;
    for (auto _ : state) {
        const auto dumpStart = std::chrono::steady_clock::now();
        const auto dumped = runner.run(
            server.client("pg_dump", {"-U", "vesk", "-d", "vesk", "-Fc", "-f", byHand.string()}));
        const auto dumpEnd = std::chrono::steady_clock::now();
        if (!dumped.ok()) {
            state.SkipWithError(("pg_dump failed: " + dumped.error).c_str());
            break;
        }
        const auto made = updater.backup("bench");
        const auto backupEnd = std::chrono::steady_clock::now();
        if (!made.location) {
            state.SkipWithError(("the backup failed: " + made.problem).c_str());
            break;
        }
        dumpTime += seconds(dumpEnd - dumpStart);
        backupTime += seconds(backupEnd - dumpEnd);
        state.SetIterationTime(seconds(backupEnd - dumpEnd));
    }
    state.counters["pg_dump_s"] = benchmark::Counter(dumpTime, benchmark::Counter::kAvgIterations);
    state.counters["backup_s"] = benchmark::Counter(backupTime, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = dumpTime > 0 ? backupTime / dumpTime : 0;
    state.SetLabel("database " + size + ", dump " +
                   std::to_string(fs::file_size(byHand) >> 20) + " MiB");
}
BENCHMARK(BM_DatabaseBackupOverPgDump)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
