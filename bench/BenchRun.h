#pragma once

// Runs the benchmarks as Google Benchmark's own main does, and gives a failure when any of them
// could not run to its figures (it skipped with an error), so that a benchmark that cannot run
// fails `make bench` instead of printing its error among the figures.
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

namespace vesk::bench {

// Hands every report on to the display reporter that the flags chose (--benchmark_format, and
// colour by --benchmark_color: on a terminal only, by default), noting each run that ended with an
// error on the way. The file reporter of --benchmark_out gets the same runs from the library.
class FailureNotingReporter final : public benchmark::BenchmarkReporter {
public:
    explicit FailureNotingReporter(benchmark::BenchmarkReporter& display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_.ReportContext(context); }

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.error_occurred) {
                failed.push_back(run.benchmark_name() + ": " + run.error_message);
            }
        }
        display_.ReportRuns(reports);
    }

    void Finalize() override { display_.Finalize(); }

    std::vector<std::string> failed;

private:
    benchmark::BenchmarkReporter& display_;
};

// The program's exit status: 0 when every benchmark ran to its figures.
inline int runBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The library keeps the reporter it creates for the flags; it is not ours to delete.
    FailureNotingReporter reporter(*benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.failed.empty()) {
        std::cerr << reporter.failed.size() << " benchmark run(s) could not run:\n";
        for (const auto& line : reporter.failed) {
            std::cerr << "  " << line << "\n";
        }
        return 1;
    }
    return 0;
}

} // namespace vesk::bench
