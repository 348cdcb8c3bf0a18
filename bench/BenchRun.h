#pragma once

// Runs the benchmarks as Google Benchmark's own main does, and gives a failure when any of them
// could not run to its figures (it skipped with an error), so that a benchmark that cannot run
// fails `make bench` instead of printing its error among the figures.
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

namespace vesk::bench {

class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.error_occurred) {
                failed.push_back(run.benchmark_name() + ": " + run.error_message);
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    std::vector<std::string> failed;
};

// The program's exit status: 0 when every benchmark ran to its figures.
inline int runBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FailureNotingReporter reporter;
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
