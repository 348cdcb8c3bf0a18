// The main of every benchmark program that has none of its own.
#include "bench/BenchRun.h"

int main(int argc, char** argv) {
    return vesk::bench::runBenchmarks(argc, argv);
}
