#include "tests/support/RealEngine.h"

#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Shell.h"
#include "tests/support/ReleaseSigner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

const fs::path sourceDir = VESK_SOURCE_DIR;
const fs::path engineFolder = sourceDir / "tests" / "engine";
const fs::path composePlugin = "/usr/libexec/docker/cli-plugins/docker-compose";

// Where the built images and the registry's storage are kept between runs.
fs::path imageCache() {
    const char* set = std::getenv("VESK_TEST_IMAGES");
    return set != nullptr && *set != '\0' ? fs::path(set) : fs::path("/var/cache/vesk-test-images");
}

void writeFile(const fs::path& path, const std::string& text, unsigned mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= count && at != std::string::npos && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
}

// A request on the control socket: one line out, one line back.
std::string exchange(const fs::path& control, const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control.c_str(), sizeof(address.sun_path) - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return "the engine's control socket did not answer";
    }
    const std::string line = request + "\n";
    (void)!::write(fd, line.data(), line.size());
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        if (!answer.empty() && answer.back() == '\n') {
            break;
        }
    }
    ::close(fd);
    while (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return answer;
}

// Whether the engine answers its API on the socket.
bool answers(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    bool ok = false;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string request = "GET /_ping HTTP/1.0\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
            ok = n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find(" 200 ") !=
                              std::string::npos;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// The pids of a process's children.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/task/" +
                                  std::to_string(pid) + "/children"));
    pid_t child = 0;
    while (in >> child) {
        children.push_back(child);
    }
    return children;
}

bool waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

std::optional<std::string> RealEngine::unavailable() {
    if (::geteuid() != 0) {
        return "the real engine needs root (it runs dockerd in namespaces of its own); this test "
               "program runs as user " + std::to_string(::geteuid());
    }
    for (const char* program :
         {"/usr/sbin/dockerd", "/usr/bin/docker", "/usr/bin/docker-init",
          "/usr/bin/docker-registry", "/usr/bin/unshare", "/usr/bin/setpriv", "/usr/sbin/ip"}) {
        if (::access(program, X_OK) != 0) {
            return std::string(program) + " is missing; scripts/bootstrap installs it";
        }
    }
    if (::access(composePlugin.c_str(), X_OK) != 0) {
        return "the Compose v2 plugin " + composePlugin.string() +
               " is missing; scripts/bootstrap installs it";
    }
    return std::nullopt;
}

RealEngine::RealEngine(const TempHome& home) : paths_(home.paths()) {
    if (const auto why = unavailable()) {
        throw std::runtime_error("The real engine cannot run here: " + *why + ".");
    }
    // The folders of engines whose test program was killed: their processes ended with it (see
    // the header), only their files are left.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
        if (entry.path().filename().string().rfind("vesk-engine-", 0) != 0) {
            continue;
        }
        const std::string owner = readAll(entry.path() / "owner");
        const pid_t pid = owner.empty() ? 0 : static_cast<pid_t>(std::atol(owner.c_str()));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), ignored);
        }
    }
    std::string pattern = "/tmp/vesk-engine-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    state_ = pattern;
    control_ = state_ / "control.sock";
    writeFile(state_ / "owner", std::to_string(::getpid()));
    writeFile(state_ / "hosts", "127.0.0.1 localhost\n127.0.0.1 ghcr.io\n");
    writeFile(state_ / "registry.yml",
              "version: 0.1\n"
              "log:\n  level: warn\n"
              "storage:\n  filesystem:\n    rootdirectory: " + (imageCache() / "registry").string() +
                  "\n  delete:\n    enabled: true\n"
              "http:\n  addr: 127.0.0.1:80\n");

    // The pinned tools, where the system runs them.
    fs::create_directories(paths_.toolsBin());
    fs::create_symlink("/usr/bin/docker", paths_.tool("docker"));
    fs::create_directories(paths_.cliPlugins());
    fs::create_symlink(composePlugin, paths_.cliPlugins() / "docker-compose");
    writeFile(paths_.tool("colima"),
              "#!/bin/sh\nexec /usr/bin/python3 -IS " +
                  Shell::quote((engineFolder / "colima.py").string()) + " " +
                  Shell::quote(control_.string()) + " " + Shell::quote(paths_.home().string()) +
                  " \"$@\"\n",
              0755);

    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control_.c_str(), sizeof(address.sun_path) - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address),
                                sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("the engine's control socket could not be made");
    }
    thread_ = std::thread([this] { serve(); });
}

RealEngine::~RealEngine() {
    (void)exchange(control_, "quit");
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
    std::error_code ignored;
    fs::remove_all(state_, ignored);
}

std::string RealEngine::ask(const std::string& request) const {
    return exchange(control_, request);
}

void RealEngine::start() {
    const std::string answer = ask("start");
    if (answer != "ok") {
        throw std::runtime_error("The real engine did not start: " + answer);
    }
}

void RealEngine::stop() {
    const std::string answer = ask("stop");
    if (answer != "ok") {
        throw std::runtime_error("The real engine did not stop: " + answer);
    }
}

void RealEngine::removeData() {
    const std::string answer = ask("delete-data");
    if (answer != "ok") {
        throw std::runtime_error("The real engine's data could not be removed: " + answer);
    }
}

bool RealEngine::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string RealEngine::log() const {
    return lastLines(readAll(state_ / "dockerd.log"), 30);
}

// The control thread: every engine is started from here, with a parent-death signal that points
// at this thread, which lives as long as this object.
void RealEngine::serve() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        std::string request;
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            request += c;
        }
        const bool quit = request == "quit";
        const std::string answer = quit ? (killEngine(), std::string("ok")) : handle(request);
        const std::string line = answer + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
        if (quit) {
            break;
        }
    }
}

std::string RealEngine::handle(const std::string& request) {
    if (request == "state") {
        std::lock_guard lock(mutex_);
        return std::string("{\"exists\":") + (exists_ ? "true" : "false") +
               ",\"running\":" + (running_ ? "true" : "false") + "}";
    }
    if (request == "start") {
        return startEngine();
    }
    if (request == "stop") {
        return stopEngine();
    }
    if (request == "delete" || request == "delete-data") {
        const std::string stopped = stopEngine();
        if (stopped != "ok") {
            return stopped;
        }
        if (request == "delete-data") {
            std::error_code error;
            fs::remove_all(state_ / "data", error);
            fs::remove_all(state_ / "exec", error);
            if (error) {
                return "the engine's data could not be removed: " + error.message();
            }
            std::lock_guard lock(mutex_);
            loaded_.clear();
        }
        fs::remove_all(paths_.colimaHome() / Paths::profile);
        exists_ = false;
        return "ok";
    }
    return "unknown request " + request;
}

std::string RealEngine::startEngine() {
    if (engine_ > 0) {
        return "ok";
    }
    const fs::path socket = paths_.dockerSocket();
    fs::create_directories(socket.parent_path());
    std::error_code ignored;
    fs::remove(socket, ignored);
    std::vector<std::string> arguments{
        "/usr/bin/setpriv", "--pdeathsig", "KILL", "--",
        "/usr/bin/unshare", "--pid", "--net", "--mount", "--fork", "--kill-child",
        "--mount-proc", "--", "/usr/bin/docker-init", "--", "/bin/sh",
        (engineFolder / "engine.sh").string(), state_.string(), socket.string()};
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (state_ / "dockerd.log").string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                                         "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::string("the engine could not be started: ") + std::strerror(spawned);
    }
    engine_ = pid;
    // A guard against a hang only: a machine under full load can take a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!answers(socket)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            engine_ = -1;
            return "the engine ended as it started: " + lastLines(readAll(output), 15);
        }
        if (std::chrono::steady_clock::now() > until) {
            killEngine();
            return "the engine did not answer within five minutes: " +
                   lastLines(readAll(output), 15);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The machine's folders, as a started Colima leaves them.
    writeFile(paths_.colimaHome() / Paths::profile / "colima.yaml",
              "cpu: 4\nmemory: 8\ndisk: 80\narch: aarch64\nruntime: docker\nvmType: vz\n");
    exists_ = true;
    std::lock_guard lock(mutex_);
    running_ = true;
    return "ok";
}

std::string RealEngine::stopEngine() {
    if (engine_ <= 0) {
        return "ok";
    }
    // docker-init, the first process of the namespaces, passes the signal on to engine.sh, which
    // stops dockerd (and so its containers) and the registry.
    for (const pid_t init : childrenOf(engine_)) {
        ::kill(init, SIGTERM);
    }
    if (!waitExit(engine_, std::chrono::seconds(40))) {
        killEngine();
    }
    engine_ = -1;
    std::error_code ignored;
    fs::remove(paths_.dockerSocket(), ignored);
    std::lock_guard lock(mutex_);
    running_ = false;
    return "ok";
}

void RealEngine::killEngine() {
    if (engine_ > 0) {
        // unshare's child gets SIGKILL with it, and with the namespaces' first process every
        // other process in them.
        ::kill(engine_, SIGKILL);
        (void)waitExit(engine_, std::chrono::seconds(10));
        engine_ = -1;
    }
    std::lock_guard lock(mutex_);
    running_ = false;
}

CommandResult RealEngine::docker(const std::vector<std::string>& arguments,
                                 std::optional<std::string> input, double timeout) const {
    return SystemRunner::runBlocking(
        Command(paths_.tool("docker"), arguments, paths_.toolEnvironment(), timeout,
                std::move(input)));
}

std::string RealEngine::mustDocker(const std::vector<std::string>& arguments,
                                   std::optional<std::string> input) const {
    const CommandResult result = docker(arguments, std::move(input));
    if (!result.ok()) {
        std::string line = "docker";
        for (const auto& a : arguments) {
            line += " " + a;
        }
        throw std::runtime_error(line + " failed (" + std::to_string(result.status) +
                                 "): " + result.error + result.output);
    }
    return result.output;
}

std::string RealEngine::archiveOf(const std::string& image) const {
    const CommandResult built = SystemRunner::runBlocking(Command(
        "/usr/bin/python3", {(engineFolder / "images" / "build.py").string(), image}, {}, 1800));
    std::istringstream lines(built.output);
    std::string name;
    std::string archive;
    lines >> name >> archive;
    if (!built.ok() || name != image || archive.empty()) {
        throw std::runtime_error("The test image " + image + " could not be built: " +
                                 built.error + built.output);
    }
    return archive;
}

std::string RealEngine::load(const std::string& image) {
    {
        std::lock_guard lock(mutex_);
        const auto found = loaded_.find(image);
        if (found != loaded_.end()) {
            return found->second;
        }
    }
    const std::string said = mustDocker({"load", "--input", archiveOf(image)});
    static const std::regex tag(R"(Loaded image: (\S+))");
    std::smatch match;
    if (!std::regex_search(said, match, tag)) {
        throw std::runtime_error("docker load named no image: " + said);
    }
    std::lock_guard lock(mutex_);
    loaded_[image] = match[1];
    return match[1];
}

std::string RealEngine::publish(const std::string& image, const std::string& reference) {
    // The registry's storage is kept with the images, as a remote registry keeps what was pushed
    // to it: an image already pushed under this name from this very archive is not pushed again
    // (a push compresses every layer, which is most of a test's time otherwise).
    // Every test's registry keeps its blobs in that one folder, and two pushes of the same layer
    // at once (images share their root's layer) leave one of them with "blob unknown": tests, and
    // runs side by side, push in turn, and one that waited finds the image there.
    const std::string archive = archiveOf(image);
    fs::create_directories(imageCache());
    const int turn = ::open((imageCache() / "registry.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (turn < 0) {
        throw std::runtime_error("the registry's lock could not be opened");
    }
    while (::flock(turn, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{turn};
    const fs::path index = imageCache() / "registry-index" /
                           (sha256Hex(reference + "\n" + archive.substr(archive.rfind('/') + 1)));
    fs::create_directories(index.parent_path());
    const std::string known = readAll(index);
    const auto colon = reference.rfind(':');
    const std::string repository = reference.substr(0, colon);
    const std::string path = repository.rfind("ghcr.io/", 0) == 0
                                 ? repository.substr(8)
                                 : repository;
    if (known.size() == 71 &&
        fs::exists(imageCache() / "registry" / "docker" / "registry" / "v2" / "repositories" /
                   path / "_manifests" / "revisions" / "sha256" / known.substr(7) / "link")) {
        return reference + "@" + known;
    }
    const std::string local = load(image);
    // The maker's images are pushed to the registry host by name (which resolves to the local
    // registry inside the engine); the public registry's images to the mirror's own address.
    const bool maker = reference.rfind("ghcr.io/", 0) == 0;
    const std::string pushed = maker ? reference : "127.0.0.1/" + reference;
    mustDocker({"tag", local, pushed});
    const std::string said = mustDocker({"push", pushed});
    static const std::regex digest(R"(digest: (sha256:[0-9a-f]{64}))");
    std::smatch match;
    if (!std::regex_search(said, match, digest)) {
        throw std::runtime_error("docker push gave no digest: " + said);
    }
    mustDocker({"image", "rm", pushed});
    const fs::path part = index.string() + "." + std::to_string(::getpid()) + ".part";
    writeFile(part, match[1]);
    fs::rename(part, index);
    return reference + "@" + std::string(match[1]);
}

} // namespace vesk::test
