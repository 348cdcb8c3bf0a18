// The app's own processor time at rest, as its CPU measure's idle phase sees it: the model with
// its look loop every five seconds against the stand-in Mac (colima and docker as small programs
// answering for a running stack), Vesk set up and running, the tray label, no window open. The
// span is VESK_MEASURE_SECONDS (default 60); the stand-in tools are children and not counted
// (getrusage of the process itself), so the figure is what the app costs on top of the tools it
// runs. Goal: under 0.1 % of one core.
#include "app/entry/CPUMeasure.h"
#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/AppEvents.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/views/Desktop.h"
#include "app/views/MenuBarLabel.h"
#include "app/views/WindowRouter.h"
#include "bench/BenchRun.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/app/support/StandInStack.h"
#include "tests/support/StandInMac.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

class NoWindows final : public vesk::WindowRouter {
public:
    void open(const QString&) override {}
    void close(const QString&) override {}
    void activate() override {}
};

void spin(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(std::lround(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

void AppAtRest(benchmark::State& state) {
    using namespace vesk;
    test::ModelWorld world;
    test::StandInMac mac(world.home);
    test::runAppStack(world, mac);
    // The start-at-boot item keeps the stack, as on a set-up Mac.
    world.writeBootItem();
    DesiredState desired;
    desired.setupDone = true;
    desired.want = DesiredState::Want::running;
    desired.save(world.paths());

    AppEnvironment environment = world.environment();
    environment.runner = std::make_shared<SystemRunner>();
    environment.clock = std::make_shared<RealModelClock>();
    AppModel model(environment);
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(QStringLiteral("defaults.conf")));
    NoWindows windows;
    AppEvents events;
    Desktop desktop(*world.urlOpener, *world.fileRevealer);
    Appearance appearance;
    AppContext context{model, defaults, windows, events, desktop, appearance};
    MenuBarLabel label(context, nullptr, [] { return true; });
    // The first looks read everything once; the app at rest is what follows.
    spin(6);

    const double span = CPUMeasure::seconds();
    double percent = 0;
    for (auto _ : state) {
        const double cpu = CPUMeasure::cpuTime();
        const auto start = std::chrono::steady_clock::now();
        spin(span);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        percent = CPUMeasure::percent(CPUMeasure::cpuTime() - cpu, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["percent_of_one_core"] = percent;
    state.counters["looks"] = double(model.looks());
}
BENCHMARK(AppAtRest)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}
