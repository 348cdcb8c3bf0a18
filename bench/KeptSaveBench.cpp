// Saving a kept copy of about 1 GiB of volumes and a 64 MiB database dump, beside the same work
// done by hand (tar of each volume, tar's listing of each archive, sha256sum inside, the copy to
// the Mac and sha256sum of the copies there). The Linux side runs for real on this machine: the
// helper's save script with the system's tar, git and sha256sum over local volume folders, and
// plain file copies in place of docker cp; the database commands answer at once. The save's own
// share is the runner, the git check, the Mac-side hashing with the system's own SHA-256, the
// lock-down and the manifest. Reported: seconds of each, and the save's time as a ratio to the
// work by hand.

#include "core/data/KeptData.h"
#include "core/foundation/Files.h"
#include "core/foundation/ProcessRunner.h"
#include "core/releases/ReleaseCheck.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vesk::Command;
using vesk::CommandResult;

constexpr std::int64_t mebibyte = std::int64_t{1} << 20;
const std::vector<std::string> kept{"workspace", "code", "extra", "keys", "worker-home"};

CommandResult sh(const std::string& script) {
    return vesk::SystemRunner::runBlocking(
        Command("/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}}, 7200));
}

void must(const CommandResult& result, const std::string& what) {
    if (!result.ok()) {
        throw std::runtime_error(what + " failed: " + result.error + result.output);
    }
}

void writeRandom(const fs::path& file, std::int64_t bytes, std::mt19937_64& rng) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string chunk(static_cast<size_t>(mebibyte), '\0');
    for (std::int64_t written = 0; written < bytes; written += mebibyte) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            const std::uint64_t word = rng();
            std::copy_n(reinterpret_cast<const char*>(&word), 8, chunk.data() + i);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

// The volumes (most of the bytes in the libraries and the worker's home, which have no git
// repository to check), the dump inside the database service, and a home with a release.
class World {
public:
    World() : root_(fs::temp_directory_path() / ("vesk-keep-bench-" + std::to_string(::getpid()))) {
        std::mt19937_64 rng(11);
        for (int i = 0; i < 8; ++i) {
            writeRandom(volume("extra") / "lib" / ("part" + std::to_string(i)), 64 * mebibyte, rng);
            writeRandom(volume("worker-home") / "cache" / ("blob" + std::to_string(i)),
                        64 * mebibyte, rng);
        }
        writeRandom(volume("workspace") / "notes" / "big.bin", 4 * mebibyte, rng);
        writeRandom(volume("keys") / "identity.key", 4096, rng);
        writeRandom(volume("code") / "src" / "main.bin", 4 * mebibyte, rng);
        must(sh("cd '" + volume("code").string() +
                "' && git init -q -b main && git add -A && git -c user.name=b -c "
                "user.email=b@b.invalid commit -qm code"),
             "git");
        writeRandom(dump(), 64 * mebibyte, rng);
        vesk::Files::makeFolders(paths().stack(), 0700);
        vesk::Files::writeAtomically(paths().releaseEnv(),
                                     "VESK_BASE_IMAGE=" + vesk::ReleaseCheck::registries().front() +
                                         "vesk-base:2.4.1\n");
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path linux() const { return root_ / "linux"; }
    fs::path volume(const std::string& name) const { return linux() / "v" / name; }
    fs::path dump() const { return linux() / "pgtmp" / "vesk-keep.dump"; }
    fs::path byHand() const { return root_ / "by-hand"; }
    vesk::Paths paths() const { return vesk::Paths(root_ / "home"); }
    std::int64_t bytes() const { return (16 * 64 + 8 + 64) * mebibyte; }

private:
    fs::path root_;
};

const World& world() {
    static const World made;
    return made;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Vesk's Linux on this machine: the commands of a save, carried out on local folders.
class LocalLinux final : public vesk::ProcessRunner {
public:
    explicit LocalLinux(const World& world) : world_(world) {}

    CommandResult run(const Command& command) override {
        const auto& a = command.arguments;
        const fs::path linux = world_.linux();
        if (command.executable.filename() == "colima") {
            return {0, "{}", "", false};
        }
        if (a[0] == "info") {
            return {0, "27.0.3\n", "", false};
        }
        if (a[0] == "volume") {
            std::string listed;
            for (const auto& name : kept) {
                listed += vesk::KeptData::volumeName(name) + "\n";
            }
            return {0, listed, "", false};
        }
        if (a[0] == "rm") {
            fs::remove_all(linux / "out");
            fs::remove_all(linux / "check");
            return {0, "", "", false};
        }
        if (a[0] == "create") {
            script_ = replaced(replaced(replaced(a.back(), "\"/v/", "\"" + (linux / "v").string() + "/"),
                                        "/out", (linux / "out").string()),
                               "/check", (linux / "check").string());
            return {0, "", "", false};
        }
        if (a[0] == "start") {
            return sh(script_);
        }
        if (a[0] == "cp") {
            fs::copy(linux / "out", a.back(), fs::copy_options::recursive);
            return {0, "", "", false};
        }
        const auto sub = std::find(a.begin(), a.end(), "vesk") + 1;
        if (*sub == "cp") {
            fs::copy_file(world_.dump(), a.back());
            return {0, "", "", false};
        }
        if (*sub == "exec") {
            const std::string& program = *(sub + 3);
            if (program == "sha256sum") {
                return sh("sha256sum '" + world_.dump().string() + "'");
            }
            if (program == "psql" || program == "sh") {
                return {0, "57\n", "", false};
            }
        }
        return {0, "", "", false};
    }

private:
    const World& world_;
    std::string script_;
};

// The by-hand time of one round, which the save's ratio is taken against.
double byHandSeconds = 0;

void BM_ByHand(benchmark::State& state) {
    const World& w = world();
    std::string script = "set -e; mkdir -p '" + (w.byHand() / "linux").string() + "' '" +
                         (w.byHand() / "mac").string() + "'; cd '" +
                         (w.byHand() / "linux").string() + "'";
    for (const auto& name : kept) {
        script += "; tar -C '" + w.volume(name).string() + "' --numeric-owner -cpf " + name +
                  ".tar . ; tar -tf " + name + ".tar >/dev/null";
    }
    script += "; sha256sum *.tar '" + w.dump().string() + "' >/dev/null; cp *.tar '" +
              w.dump().string() + "' ../mac/; sha256sum ../mac/* >/dev/null";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        must(sh(script), "the work by hand");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        fs::remove_all(w.byHand());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * w.bytes());
    byHandSeconds = seconds / static_cast<double>(state.iterations());
}

void BM_Save(benchmark::State& state) {
    const World& w = world();
    const vesk::KeptData keptData(w.paths());
    LocalLinux linux(w);
    double now = 1'717'200'000;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto [folder, reason] = keptData.save(linux, nullptr, nullptr, std::nullopt, now);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!folder) {
            state.SkipWithError(("the save failed: " + reason).c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(*folder);
        now += 1;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * w.bytes());
    if (byHandSeconds > 0 && state.iterations() > 0) {
        state.counters["ratio"] =
            seconds / static_cast<double>(state.iterations()) / byHandSeconds;
    }
}

} // namespace

BENCHMARK(BM_ByHand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
