// vesk-hostd as a program: how long `vesk-hostd status` takes beside a bare C program that runs
// the same two stand-in commands, and how much memory `vesk-hostd watch` holds after 100 passes.
// The stand-ins are small /bin/sh programs in a temporary home's tools folder that answer the
// look's two questions at once, so what is measured is the program's own cost.
#include "core/foundation/Command.h"
#include "core/foundation/Files.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"
#include "core/stack/Stack.h"
#include "core/supervision/DesiredState.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program built with this benchmark (the build makes it first).
fs::path hostdProgram() {
    return VESK_HOSTD;
}

constexpr uid_t unprivileged = 65534;

const char* bareSource = R"(#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
/* Runs each command of "-- program args -- program args ..." in turn and waits for it. */
int main(int argc, char** argv) {
    int i = 1;
    while (i < argc) {
        if (strcmp(argv[i], "--") == 0) { ++i; continue; }
        int j = i;
        while (j < argc && strcmp(argv[j], "--") != 0) ++j;
        argv[j] = 0;
        pid_t pid = fork();
        if (pid == 0) { execve(argv[i], argv + i, environ); _exit(127); }
        int status;
        waitpid(pid, &status, 0);
        i = j + 1;
    }
    return 0;
}
)";

// A home with Vesk wanted running, a running stack of the four expected services, and the
// stand-ins; everything belongs to the user the watch runs as.
struct BenchHome {
    fs::path root;
    fs::path home;
    fs::path looks; // one line per `docker info`, so one per pass of the watch loop
    fs::path bare;

    BenchHome() {
        char pattern[] = "/tmp/vesk-hostd-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        home = root / "home";
        looks = root / "looks";
        const vesk::Paths paths(home);
        vesk::Files::makeFolders(paths.toolsBin(), 0755);
        std::string ps;
        for (const char* service : {"core", "keyproxy", "postgres", "worker"}) {
            ps += std::string("{\"Service\":\"") + service + "\",\"Name\":\"vesk-" + service +
                  "-1\",\"State\":\"running\",\"Health\":\"healthy\",\"Status\":\"Up 2 hours "
                  "(healthy)\",\"ExitCode\":0}\n";
        }
        vesk::Files::writeAtomically(root / "ps.json", ps);
        vesk::Files::writeAtomically(paths.tool("docker"),
                                     "#!/bin/sh\n"
                                     "case \"$1\" in\n"
                                     "info) echo look >> '" +
                                         looks.string() +
                                         "'; echo 27.3.1 ;;\n"
                                         "compose) exec cat '" +
                                         (root / "ps.json").string() +
                                         "' ;;\n"
                                         "*) echo \"stand-in docker: $1\" >&2; exit 125 ;;\n"
                                         "esac\n",
                                     0755);
        vesk::Files::writeAtomically(paths.tool("colima"), "#!/bin/sh\nexit 1\n", 0755);
        vesk::DesiredState wish;
        wish.want = vesk::DesiredState::Want::running;
        wish.save(paths);

        bare = root / "bare";
        vesk::Files::writeAtomically(root / "bare.c", bareSource);
        const std::string compile =
            "cc -O2 -o '" + bare.string() + "' '" + (root / "bare.c").string() + "' 2>/dev/null";
        if (std::system(compile.c_str()) != 0) {
            bare.clear();
        }
        if (::geteuid() == 0) {
            ::chown(root.c_str(), unprivileged, unprivileged);
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                ::lchown(entry.path().c_str(), unprivileged, unprivileged);
            }
        }
    }
    ~BenchHome() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    vesk::Paths paths() const { return vesk::Paths(home); }

    size_t passes() const {
        std::ifstream file(looks);
        size_t count = 0;
        for (std::string line; std::getline(file, line);) {
            ++count;
        }
        return count;
    }
};

// Starts a program with this environment and its output thrown away.
pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& environment) {
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) {
        env.push_back(name + "=" + value);
    }
    std::vector<char*> argp, envp;
    for (auto& a : argv) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::map<std::string, std::string> hostdEnvironment(const BenchHome& home) {
    return {{"HOME", home.home.string()}, {"PATH", "/usr/bin:/bin"}};
}

void HostdStatus(benchmark::State& state) {
    const BenchHome home;
    const auto program = hostdProgram().string();
    for (auto _ : state) {
        const pid_t pid = spawn({program, "status"}, hostdEnvironment(home));
        if (pid < 0 || finish(pid) != 0) {
            state.SkipWithError("vesk-hostd status failed");
            break;
        }
    }
}
BENCHMARK(HostdStatus)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same two commands the look runs, with the same environment, from a bare C program.
void BareForkExecOfTheSameLook(benchmark::State& state) {
    const BenchHome home;
    if (home.bare.empty()) {
        state.SkipWithError("no C compiler to build the bare program");
        return;
    }
    const vesk::Stack stack(home.paths());
    std::vector<std::string> argv{home.bare.string()};
    for (const vesk::Command& command : {stack.dockerReachable(), stack.ps()}) {
        argv.push_back("--");
        argv.push_back(command.executable.string());
        argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    }
    const auto environment = home.paths().toolEnvironment();
    for (auto _ : state) {
        const pid_t pid = spawn(argv, environment);
        if (pid < 0 || finish(pid) != 0) {
            state.SkipWithError("the bare program failed");
            break;
        }
    }
}
BENCHMARK(BareForkExecOfTheSameLook)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A kilobyte count of /proc/<pid>/<file> ("status": "VmRSS", "RssAnon"; "smaps_rollup": "Pss").
double kilobytes(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// The watch loop, 100 passes with a 10 ms pause, run as an unprivileged user when the benchmark
// runs as root (the boot daemon refuses root). Goal: under 10 MB resident.
void HostdWatchMemoryAfter100Passes(benchmark::State& state) {
    const BenchHome home;
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(unprivileged),
                "--regid=" + std::to_string(unprivileged), "--clear-groups", "--"};
    }
    argv.insert(argv.end(), {hostdProgram().string(), "watch"});
    auto environment = hostdEnvironment(home);
    environment["VESK_HOSTD_INTERVAL"] = "0.01";
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const pid_t pid = spawn(argv, environment);
        if (pid < 0) {
            state.SkipWithError("could not start vesk-hostd watch");
            break;
        }
        int ended = 0;
        while (home.passes() < 101 &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(120)) {
            if (::waitpid(pid, &ended, WNOHANG) == pid) {
                state.SkipWithError("vesk-hostd watch ended by itself");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGSTOP);
        const size_t passes = home.passes();
        state.counters["passes"] = static_cast<double>(passes);
        // Resident in all; its own (anonymous) part; and its proportional share, which counts the
        // pages of shared libraries (libcurl and what it loads, ICU, the C++ library) only in
        // part.
        state.counters["rss_MB"] = kilobytes(pid, "status", "VmRSS") / 1024;
        state.counters["peak_rss_MB"] = kilobytes(pid, "status", "VmHWM") / 1024;
        state.counters["anon_rss_MB"] = kilobytes(pid, "status", "RssAnon") / 1024;
        state.counters["pss_MB"] = kilobytes(pid, "smaps_rollup", "Pss") / 1024;
        ::kill(pid, SIGKILL);
        finish(pid);
        if (passes < 101) {
            state.SkipWithError("the watch loop did not make 100 passes in two minutes");
        }
    }
}
BENCHMARK(HostdWatchMemoryAfter100Passes)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
