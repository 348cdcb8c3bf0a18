// The daemon's own processor time for one healthy pass of the watch loop: the person's wish read,
// the change lock taken and given back, Docker asked, the containers listed and read, the
// watchdog's decision, the update status read and the summary compared. The docker tool is a small
// /bin/sh stand-in that answers like a healthy stack; its processes are children and not counted
// (getrusage of the process itself), so the figure is what vesk-hostd costs the Mac per pass on
// top of the tools it runs. Goal: under 1 ms.
#include "core/foundation/Clock.h"
#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/releases/StackRelease.h"
#include "core/supervision/DesiredState.h"
#include "core/supervision/Supervisor.h"
#include "core/supervision/WatchLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The loop's time is the real one; its pauses are skipped, so that only passes are measured.
class NoPauseClock final : public vesk::Clock {
public:
    double now() override { return vesk::SystemClock::shared().now(); }
    void sleep(double) override {}
};

constexpr const char* dockerScript = R"(#!/bin/sh
case "$1" in
info) echo 27.3.1 ;;
compose)
  case " $* " in
  *" ps "*)
    for s in core keyproxy postgres worker; do
      echo "{\"Service\":\"$s\",\"Name\":\"vesk-$s-1\",\"State\":\"running\",\"Health\":\"healthy\",\"Status\":\"Up 3 hours (healthy)\",\"ExitCode\":0}"
    done ;;
  esac ;;
*) exit 125 ;;
esac
)";

constexpr const char* composeFile =
    R"({"services":{"core":{},"keyproxy":{},"postgres":{},"worker":{},"worker-perms":{}}})";

double selfSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void HealthyWatchPass(benchmark::State& state) {
    char pattern[] = "/tmp/vesk-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root = pattern;
    const vesk::Paths paths(root / "home");
    vesk::Files::makeFolders(paths.toolsBin(), 0700);
    vesk::Files::makeFolders(paths.stack(), 0700);
    vesk::Files::writeAtomically(paths.tool("docker"), dockerScript, 0755);
    vesk::Files::writeAtomically(paths.stackFile(), composeFile, 0600);
    vesk::DesiredState wish;
    wish.want = vesk::DesiredState::Want::running;
    wish.setupDone = true;
    wish.save(paths);
    const vesk::ReleaseStore store{paths, vesk::ReleaseCheck::trustedKeys(),
                                   vesk::AppInfo::version, vesk::ReleaseCheck::registries()};
    // A recent update check: the pass reads the status and finds nothing due.
    store.save(vesk::UpdateStatus{.checkedAt = vesk::SystemClock::shared().now()});

    vesk::SystemRunner runner;
    NoPauseClock clock;
    const vesk::WatchLoop::Updater updater{
        .healStackWithoutInstallCode = [] { return false; },
        .checkAndApply = [](bool) {},
        .applyOwnIfChanged = [](bool) -> std::optional<std::string> { return std::nullopt; },
        .status = [&store] { return store.status(); },
        .allHealthy =
            [](const std::vector<vesk::ServiceState>& services,
               const std::vector<std::string>& expected) {
                return std::all_of(expected.begin(), expected.end(), [&](const std::string& name) {
                    const auto it = std::find_if(services.begin(), services.end(),
                                                 [&](const auto& s) { return s.service == name; });
                    return it != services.end() && it->state == "running" &&
                           it->health == "healthy";
                });
            },
    };
    std::size_t lines = 0;
    vesk::WatchLoop loop(vesk::Supervisor(paths, runner, [&lines](const std::string&) { ++lines; }),
                         0, updater, clock);
    loop.start();
    // The first pass logs the summary and looks at the own stack file; later passes do neither.
    loop.pass();
    const std::size_t linesBefore = lines;

    const double before = selfSeconds();
    for (auto _ : state) {
        loop.pass();
    }
    const double used = selfSeconds() - before;
    if (lines != linesBefore) {
        state.SkipWithError("a healthy pass logged something");
    }
    state.counters["self_cpu_ms_per_pass"] =
        benchmark::Counter(used * 1000, benchmark::Counter::kAvgIterations);
    fs::remove_all(root);
}
BENCHMARK(HealthyWatchPass)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
