#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/Paths.h"
#include "tests/support/TempHome.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// The real engine of a test: the Linux machine is a private Docker Engine (Debian's dockerd with
// containerd and runc) that this object runs, with a local registry beside it; the home's tools
// folder gets the real docker CLI, the Compose v2 plugin and a colima (tests/engine/colima.py)
// whose start, stop and delete start, stop and remove this engine. Product code finds the engine
// at Paths::dockerSocket(), exactly where it looks on a Mac.
//
// Lifetime: each engine runs as the first process of its own PID, network and mount namespaces
// (docker-init, then tests/engine/engine.sh), started from this object's control thread with a
// parent-death signal. So the engine, its registry and every container end with the test program
// even when it is killed, and its bridges, addresses, rules and mounts vanish with its namespaces:
// several test programs run engines side by side without sharing anything.
//
// Images: the maker's registry host resolves to the local registry inside the engine's
// namespaces, and the public registry is mirrored by it, so release documents name images
// exactly as real ones do, by digest, and `docker compose pull` really pulls them. The stack's test
// images (tests/engine/images) are built once into a cache outside the clone and loaded here.
//
//     TempHome home;
//     RealEngine engine(home);       // tools installed; no machine yet (colima status fails)
//     engine.start();                // as colima start would
//     auto pg = engine.publish("postgres", "pgvector/pgvector:pg15"); // "...@sha256:..."
class RealEngine {
public:
    explicit RealEngine(const TempHome& home);
    ~RealEngine();
    RealEngine(const RealEngine&) = delete;
    RealEngine& operator=(const RealEngine&) = delete;

    // Why no engine can run on this machine (not root, a program missing), or absent.
    static std::optional<std::string> unavailable();

    Paths paths() const { return paths_; }
    const std::filesystem::path& stateFolder() const { return state_; }

    // Start and stop as colima does; both throw with the engine's log when they fail.
    void start();
    void stop();
    // Removes the engine's containers, volumes and images (colima delete --data).
    void removeData();
    bool running() const;

    // The real docker CLI on this engine, with the system's tool environment.
    CommandResult docker(const std::vector<std::string>& arguments,
                         std::optional<std::string> input = std::nullopt,
                         double timeout = 300) const;
    // Same, throwing with what docker said when it fails; gives its output.
    std::string mustDocker(const std::vector<std::string>& arguments,
                           std::optional<std::string> input = std::nullopt) const;

    // Loads a test image (a folder of tests/engine/images) into the engine; gives its local tag.
    std::string load(const std::string& image);
    // Loads the image, pushes it to the local registry as `reference` (a tag such as
    // "ghcr.io/vesk-maker/core:2" or "pgvector/pgvector:pg15"), removes it from the engine again
    // and gives the reference pinned by the registry's digest ("...:tag@sha256:...").
    std::string publish(const std::string& image, const std::string& reference);

    // The engine's own log (for failure messages).
    std::string log() const;

private:
    std::string ask(const std::string& request) const;
    // The image's archive in the cache, built first when it is not there.
    std::string archiveOf(const std::string& image) const;
    void serve();
    std::string handle(const std::string& request);
    std::string startEngine();
    std::string stopEngine();
    void killEngine();

    Paths paths_;
    std::filesystem::path state_;
    std::filesystem::path control_;
    int listener_ = -1;
    std::thread thread_;
    // Touched only by the control thread after construction.
    pid_t engine_ = -1;
    bool exists_ = false;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::map<std::string, std::string> loaded_;
};

} // namespace vesk::test
