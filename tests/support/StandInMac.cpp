#include "tests/support/StandInMac.h"

#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Shell.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

const fs::path python = "/usr/bin/python3";

fs::path standInFolder() {
    return fs::path(VESK_SOURCE_DIR) / "tests" / "standin";
}

// Compiled Python of the stand-in, shared by every test of this account: Python writes it
// atomically and checks it against its source's size and time, so runs side by side (of this
// tree or another) can share it.
fs::path pycache() {
    // The user id keeps accounts apart in the shared temporary folder, where one account could not
    // write into a folder made by another.
    return fs::temp_directory_path() / ("vesk-standin-pycache-" + std::to_string(::getuid()));
}

// Written as a JSON string, so a quote or newline inside the value is escaped and the value stays
// on its one line of the script.
std::string literal(const std::string& text) {
    return json(text).dump();
}

// The installed tool: a script whose first line names the stand-in's client, which the kernel
// runs with nothing in between (a shell would add PWD to the environment the call log records).
// It tells the client the server to hand the call to, and how to run the stand-in without one.
std::string toolScript(const std::string& server, const fs::path& state,
                       const std::string& program) {
    return "#!" + std::string(VESK_STANDIN_CLIENT) + "\n" +
           "socket=" + server + "\n" +
           "program=" + literal(program) + "\n" +
           "root=" + state.string() + "\n" +
           "state=" + literal(state.string()) + "\n" +
           "python=" + python.string() + "\n" +
           "standin=" + literal(standInFolder().string()) + "\n" +
           "pycache=" + literal(pycache().string()) + "\n";
}

// The process id alone can come back after a process ends, so 128 random bits follow it as 32
// hexadecimal digits. Each part needs 8 digits and the terminating null.
std::string serverName() {
    std::random_device random;
    std::string name = "vesk-standin-" + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", random());
        name += part;
    }
    return name;
}

// These names are what faults.json carries. The switch has no default, so a compiler can warn when
// a new action is not listed; the last return is reached only by a value outside the enumeration.
const char* actionName(Fault::Action action) {
    switch (action) {
    case Fault::Action::answer:
        return "answer";
    case Fault::Action::answerAfter:
        return "answerAfter";
    case Fault::Action::hang:
        return "hang";
    case Fault::Action::slow:
        return "slow";
    case Fault::Action::kill:
        return "kill";
    case Fault::Action::killAfter:
        return "killAfter";
    case Fault::Action::halfCopy:
        return "halfCopy";
    }
    return "answer";
}

// State, health and exit code are sent each time, even when the look holds their defaults, so
// applying a look sets all three. An error is sent only when there is one, and each log line gets
// its own --log option.
std::vector<std::string> lookArguments(const ServiceLook& look) {
    std::vector<std::string> arguments{"--state", look.state, "--health", look.health,
                                       "--exit-code", std::to_string(look.exitCode)};
    if (look.error) {
        arguments.insert(arguments.end(), {"--error", *look.error});
    }
    for (const auto& line : look.logs) {
        arguments.insert(arguments.end(), {"--log", line});
    }
    return arguments;
}

// Missing members become empty text or zero instead of throwing, but a label whose value is not a
// string does throw.
Container containerOf(const json& c) {
    Container result;
    result.id = c.value("id", "");
    result.name = c.value("name", "");
    result.image = c.value("image", "");
    result.state = c.value("state", "");
    result.health = c.value("health", "");
    result.exitCode = c.value("exitCode", 0);
    if (c.contains("labels") && c["labels"].is_object()) {
        for (const auto& [key, value] : c["labels"].items()) {
            result.labels[key] = value.get<std::string>();
        }
    }
    // The service name comes from the label that Compose puts on its containers. A container
    // without that label keeps the default service.
    auto service = result.labels.find("com.docker.compose.service");
    if (service != result.labels.end()) {
        result.service = service->second;
    }
    return result;
}

} // namespace

// Joins with single spaces and no quoting, so patterns are easy to write but argument boundaries
// are lost: the arguments "a b" and the pair "a", "b" give the same line.
std::string Call::line() const {
    std::string text = program;
    for (const auto& a : arguments) {
        text += " " + a;
    }
    return text;
}

// The other factories start from this one and then replace the action or add a member, so a new
// default for faults belongs here.
Fault Fault::fails(std::string pattern, int status, std::string error, int nth) {
    Fault f;
    f.pattern = std::move(pattern);
    f.action = Action::answer;
    f.status = status;
    f.error = std::move(error);
    f.nth = nth;
    return f;
}

Fault Fault::answers(std::string pattern, std::string output, int status, int nth) {
    Fault f = fails(std::move(pattern), status, "", nth);
    f.output = std::move(output);
    return f;
}

// Same reply as fails(), but with the action answerAfter in place of answer.
Fault Fault::failsAfterRunning(std::string pattern, int status, std::string error, int nth) {
    Fault f = fails(std::move(pattern), status, std::move(error), nth);
    f.action = Action::answerAfter;
    return f;
}

Fault Fault::hangs(std::string pattern, int nth) {
    Fault f = fails(std::move(pattern), 0, "", nth);
    f.action = Action::hang;
    return f;
}

// The status stays 0 and the error empty; only the delay in seconds is added to the plan.
Fault Fault::slow(std::string pattern, double seconds, int nth) {
    Fault f = fails(std::move(pattern), 0, "", nth);
    f.action = Action::slow;
    f.seconds = seconds;
    return f;
}

Fault Fault::killed(std::string pattern, int nth) {
    Fault f = fails(std::move(pattern), 0, "", nth);
    f.action = Action::kill;
    return f;
}

Fault Fault::killedAfterRunning(std::string pattern, int nth) {
    Fault f = fails(std::move(pattern), 0, "", nth);
    f.action = Action::killAfter;
    return f;
}

Fault Fault::halfCopies(std::string pattern, int nth) {
    Fault f = fails(std::move(pattern), 0, "", nth);
    f.action = Action::halfCopy;
    return f;
}

// Returns a changed copy, so it can be chained onto a factory call while the original fault keeps
// its own count.
Fault Fault::every() const {
    Fault f = *this;
    f.times = 0;
    return f;
}

// The stand-in's resident server, one for this process's stand-in Macs: started with the first,
// ended when the process ends, however it ends (it watches the lifeline, a pipe whose other end
// only this process holds).
class StandInServer {
public:
    explicit StandInServer(const std::string& name) : name_(name) {
        int lifeline[2];
        int ready[2];
        // Close-on-exec keeps both pipes out of other programs this process starts. A child that
        // inherited the writing end of the lifeline would keep it open after this process ended,
        // and the server would not notice the end.
        if (::pipe2(lifeline, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
            throw std::runtime_error("the stand-in server's pipes could not be made");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A descriptor made by dup2 does not carry close-on-exec, so the server gets exactly these
        // copies: its standard output is the ready pipe and descriptor 3 is the reading end of the
        // lifeline.
        posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, lifeline[0], 3);
        // Isolated mode and no site module keep the user's Python settings and packages out of the
        // server. The last argument is the number of the lifeline descriptor and has to match the
        // dup2 target above.
        const std::vector<std::string> arguments{
            python.string(), "-I", "-S", "-X", "pycache_prefix=" + pycache().string(),
            (standInFolder() / "server.py").string(), name, "3"};
        // Holds pointers into the strings of arguments, so that vector must be complete before
        // this loop and stay alive until the spawn returns.
        std::vector<char*> argv;
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        char* environment[] = {const_cast<char*>("PATH=/usr/bin:/bin"),
                               const_cast<char*>("LANG=C.UTF-8"), nullptr};
        // posix_spawn returns the error number itself and does not report through errno, so the
        // result is kept and tested after the clean-up that both outcomes need.
        const int failed = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(),
                                         environment);
        // The child's ends are closed here next. If the writing end of the ready pipe stayed open
        // in this process, a server that died early would not show as end of file, and the wait
        // below would run its full time.
        posix_spawn_file_actions_destroy(&actions);
        ::close(lifeline[0]);
        ::close(ready[1]);
        lifeline_ = lifeline[1];
        if (failed != 0) {
            // Keeps the destructor from signalling or waiting for a child that does not exist.
            pid_ = -1;
            ::close(ready[0]);
            return; // the tools run the stand-in in a Python of their own
        }
        // Until it says it listens; a guard against a hang only, for a machine under full load.
        // A server that never says so leaves the tools to run without it.
        pollfd wait{ready[0], POLLIN, 0};
        int seen = 0;
        // A signal that interrupts the wait starts it again with the full 120 seconds. The pipe
        // also counts as readable once the server has closed it, so an early exit ends the wait at
        // once.
        while ((seen = ::poll(&wait, 1, 120'000)) < 0 && errno == EINTR) {
        }
        char line[16];
        // What the server wrote does not matter and is dropped. Without the test of seen, a
        // timeout would lead into a read that blocks with nothing to end it.
        while (seen > 0 && ::read(ready[0], line, sizeof line) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~StandInServer() {
        // Only the process that started it ends it (a forked child that exits normally does not).
        if (::getpid() != owner_) {
            return;
        }
        ::close(lifeline_);
        // The test matters: kill with -1 would signal every process this account may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting after the signal collects the child, so no zombie is left and the server is
            // gone when the destructor returns.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    const std::string& name() const { return name_; }

    // A forked child of this process shares its server.
    static std::shared_ptr<StandInServer> ofThisProcess() {
        // Made on the first call, also when threads race for it, and held by this variable until
        // the process exits. So the server outlives the last StandInMac and the next one reuses
        // it. If the constructor throws, the next call tries again.
        static const auto server = std::make_shared<StandInServer>(serverName());
        return server;
    }

private:
    std::string name_;
    // Recorded at construction, so in a forked child it still holds the parent's process id and
    // the destructor can tell the two apart.
    pid_t owner_ = ::getpid();
    pid_t pid_ = -1;
    // The writing end; nothing is sent through it, since its closing is the message.
    int lifeline_ = -1;
};

// The order matters: the scripts contain the state folder and the server's name, so both must
// exist first, and init comes last because it runs the admin script that was just written. The
// state folder is a sibling of the home, so listing or deleting the home does not touch it.
StandInMac::StandInMac(const TempHome& home)
    : paths_(home.paths()), state_(home.path().parent_path() / "standin") {
    fs::create_directories(state_);
    server_ = StandInServer::ofThisProcess();
    Files::makeFolders(paths_.toolsBin(), 0755);
    for (const char* program : {"colima", "docker"}) {
        Files::writeAtomically(paths_.tool(program), toolScript(server_->name(), state_, program),
                               0755);
    }
    // Kept in the state folder, apart from the tools folder that holds colima and docker.
    Files::writeAtomically(state_ / "admin", toolScript(server_->name(), state_, "admin"), 0755);
    admin({"init", "--home", paths_.home().string()});
}

std::string StandInMac::admin(const std::vector<std::string>& arguments) const {
    const CommandResult result = SystemRunner::runBlocking(
        Command(state_ / "admin", arguments,
                {{"VESK_STANDIN_STATE", state_.string()}, {"PATH", "/usr/bin:/bin"},
                 {"HOME", paths_.home().string()}, {"LANG", "C.UTF-8"}},
                60));
    if (!result.ok()) {
        throw std::runtime_error("stand-in admin " + Shell::join(arguments) + " failed: " +
                                 result.error);
    }
    return result.output;
}

// A missing file counts as an empty state, so the questions below answer "none" or "no". A file
// that is not JSON throws, because treating damage as empty would let a test pass for the wrong
// reason.
json StandInMac::stateJson() const {
    auto text = Files::read(state_ / "state.json");
    if (!text) {
        return json::object();
    }
    auto parsed = parseJson(*text);
    if (!parsed) {
        throw std::runtime_error("the stand-in's state is not JSON");
    }
    return *parsed;
}

// Creating and starting are two admin calls, so with running false the machine exists but is
// stopped. Returns this object for chaining.
StandInMac& StandInMac::makeMachine(const MachineSize& size, bool running) {
    admin({"machine", "create", "--cpus", std::to_string(size.cpus), "--memory",
           std::to_string(size.memoryGiB), "--disk", std::to_string(size.diskGiB)});
    if (running) {
        startMachine();
    }
    return *this;
}

void StandInMac::startMachine() {
    admin({"machine", "start"});
}

void StandInMac::stopMachine() {
    admin({"machine", "stop"});
}

void StandInMac::deleteMachine() {
    admin({"machine", "delete"});
}

void StandInMac::showMacFolders(bool shown) {
    admin({"machine", shown ? "mac-folders" : "no-mac-folders"});
}

bool StandInMac::machineExists() const {
    const json state = stateJson();
    // The member is tested first because indexing a constant JSON object with a missing key is
    // undefined and does not give null.
    return state.contains("machine") && state["machine"].value("exists", false);
}

bool StandInMac::machineRunning() const {
    const json state = stateJson();
    // Both flags must hold, so a running flag on a machine that does not exist does not count.
    return state.contains("machine") && state["machine"].value("exists", false) &&
           state["machine"].value("running", false);
}

void StandInMac::useDatabase(const PostgresServer& server) {
    server.reset();
    admin({"database", server.socketDir().string(), std::to_string(server.port()),
           server.user()});
}

// The environment file can be read by its owner only, in a folder closed to others, while the
// compose file has ordinary permissions. An earlier stack is overwritten.
void StandInMac::writeStack(const std::string& compose, const std::string& stackEnv) {
    Files::makeFolders(paths_.stack(), 0700);
    Files::writeAtomically(paths_.stackFile(), compose, 0644);
    Files::writeAtomically(paths_.stackEnv(), stackEnv, 0600);
}

CommandResult StandInMac::run(const Command& command) const {
    return SystemRunner::runBlocking(command);
}

// Takes the command from the product's own Stack class, so a change to how the stack is brought up
// reaches the tests without an edit here.
void StandInMac::startStack() const {
    const CommandResult result = run(Stack(paths_).up());
    if (!result.ok()) {
        throw std::runtime_error("the stand-in stack did not start: " + result.error);
    }
}

void StandInMac::setService(const std::string& service, const ServiceLook& look) {
    auto arguments = lookArguments(look);
    // The subcommand and the service go in front because the look yields only options. For a
    // service "core" the call begins: service core --state.
    arguments.insert(arguments.begin(), {"service", service});
    admin(arguments);
}

// Passes the same options as setService() but under the on-up subcommand, which clearOnUp() later
// clears for that service.
void StandInMac::onUp(const std::string& service, const ServiceLook& look) {
    auto arguments = lookArguments(look);
    arguments.insert(arguments.begin(), {"on-up", service});
    admin(arguments);
}

void StandInMac::clearOnUp(const std::string& service) {
    admin({"on-up", service, "--clear"});
}

// Sends log lines without state, health or exit code, whereas setService() sends those three along
// with its lines.
void StandInMac::addLogs(const std::string& service, const std::vector<std::string>& lines) {
    std::vector<std::string> arguments{"service", service};
    for (const auto& line : lines) {
        arguments.insert(arguments.end(), {"--log", line});
    }
    admin(arguments);
}

fs::path StandInMac::volume(const std::string& name) {
    std::vector<std::string> arguments{"volume", name};
    // For a volume of the vesk project the name is also given in its two parts: vesk_data becomes
    // project vesk and key data, as 5 is the length of "vesk_". Other names are passed alone.
    if (name.rfind("vesk_", 0) == 0) {
        arguments.insert(arguments.end(), {"--project", "vesk", "--key", name.substr(5)});
    }
    std::string folder = admin(arguments);
    // The admin script prints the folder as a line; a newline left at the end would become part of
    // the path.
    while (!folder.empty() && folder.back() == '\n') {
        folder.pop_back();
    }
    return folder;
}

// The path must be relative: joining an absolute path would replace the volume's folder, and the
// file would land outside it. Missing parent folders are made first.
fs::path StandInMac::writeFile(const std::string& volumeName, const fs::path& relative,
                               const std::string& bytes, unsigned mode) {
    const fs::path target = volume(volumeName) / relative;
    fs::create_directories(target.parent_path());
    Files::writeAtomically(target, bytes, mode);
    return target;
}

fs::path StandInMac::gitRepository(const std::string& volumeName, const fs::path& relative,
                                   const std::map<std::string, std::string>& files) {
    // Joining an empty path would leave a trailing separator, so the volume's own folder is used
    // as it is.
    const fs::path folder = relative.empty() ? volume(volumeName) : volume(volumeName) / relative;
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / name).parent_path());
        Files::writeAtomically(folder / name, bytes, 0644);
    }
    // Git skips the system's settings and looks for the user's in the test home, so the
    // developer's own configuration cannot change the result. The names and addresses are needed
    // because a commit fails without an identity.
    const std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},         {"HOME", paths_.home().string()},
        {"GIT_AUTHOR_NAME", "Vesk Test"},  {"GIT_AUTHOR_EMAIL", "test@vesk.invalid"},
        {"GIT_COMMITTER_NAME", "Vesk Test"}, {"GIT_COMMITTER_EMAIL", "test@vesk.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},      {"LANG", "C.UTF-8"}};
    // Run in this order, each step needing the one before. The branch name is given so that it
    // does not depend on Git's default, and --allow-empty lets an empty set of files still produce
    // a first commit.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-C", folder.string(), "init", "-q", "-b", "main"},
             {"-C", folder.string(), "add", "-A"},
             {"-C", folder.string(), "commit", "-q", "--allow-empty", "-m", "Seeded by a test"}}) {
        const CommandResult result =
            SystemRunner::runBlocking(Command("/usr/bin/git", arguments, env, 60));
        if (!result.ok()) {
            throw std::runtime_error("git " + Shell::join(arguments) + " failed: " +
                                     result.error);
        }
    }
    return folder;
}

std::vector<std::string> StandInMac::volumes() const {
    std::vector<std::string> names;
    // Held in a variable for the whole loop, because items() only refers to the JSON it walks
    // through.
    const json state = stateJson();
    if (state.contains("engine")) {
        for (const auto& [name, _] : state["engine"]["volumes"].items()) {
            names.push_back(name);
        }
    }
    return names;
}

void StandInMac::image(const std::string& reference,
                       const std::map<std::string, std::string>& files, bool pulled,
                       const std::vector<std::string>& entrypoint,
                       const std::vector<std::string>& cmd) {
    // A reference contains slashes and colons, so its hash names the folder instead.
    const fs::path staging = state_ / ("image-files-" + std::to_string(std::hash<std::string>{}(
                                                            reference)));
    // Clears what a call with the same reference left behind if it threw before its own clean-up;
    // old files would otherwise end up in the new image.
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (const auto& [name, bytes] : files) {
        // Drops the leading slash: /app/run.sh becomes app/run.sh under the staging folder. Joined
        // as it stands, the absolute path would discard the staging folder and write to the real
        // one.
        const fs::path target = staging / fs::path(name).relative_path();
        fs::create_directories(target.parent_path());
        // Content that begins with "#!" is taken for a script and made executable; other files are
        // not.
        Files::writeAtomically(target, bytes, bytes.rfind("#!", 0) == 0 ? 0755 : 0644);
    }
    std::vector<std::string> arguments{"image", reference, "--files", staging.string()};
    // The whole list travels as one argument in JSON form, such as ["sh","-c"], so spaces inside
    // an element survive. An empty list sends no option at all.
    if (!entrypoint.empty()) {
        arguments.insert(arguments.end(), {"--entrypoint", json(entrypoint).dump()});
    }
    if (!cmd.empty()) {
        arguments.insert(arguments.end(), {"--cmd", json(cmd).dump()});
    }
    if (pulled) {
        arguments.push_back("--pulled");
    }
    admin(arguments);
    // The admin call has finished by now, so the staging folder only has to last for that one
    // call.
    fs::remove_all(staging);
}

void StandInMac::refuseImage(const std::string& reference, const std::string& message) {
    std::vector<std::string> arguments{"refuse-image", reference};
    // Without a message the option is left out, not sent as an empty text.
    if (!message.empty()) {
        arguments.insert(arguments.end(), {"--message", message});
    }
    admin(arguments);
}

std::vector<std::string> StandInMac::images() const {
    std::vector<std::string> refs;
    const json state = stateJson();
    if (state.contains("engine")) {
        for (const auto& [ref, _] : state["engine"]["images"].items()) {
            refs.push_back(ref);
        }
    }
    return refs;
}

std::vector<Container> StandInMac::containers() const {
    std::vector<Container> result;
    const json state = stateJson();
    if (state.contains("engine")) {
        for (const auto& [_, c] : state["engine"]["containers"].items()) {
            result.push_back(containerOf(c));
        }
    }
    // The state's own keys are ignored, so sorting by name gives tests a stable order to compare.
    std::sort(result.begin(), result.end(),
              [](const Container& a, const Container& b) { return a.name < b.name; });
    return result;
}

// Compares the whole name or the whole id; a shortened id, which the docker command line accepts,
// finds nothing here.
std::optional<Container> StandInMac::container(const std::string& name) const {
    for (auto& c : containers()) {
        if (c.name == name || c.id == name) {
            return c;
        }
    }
    return std::nullopt;
}

std::optional<Container> StandInMac::serviceContainer(const std::string& service) const {
    for (auto& c : containers()) {
        // The project is checked too, so a service of the same name in another Compose project is
        // passed over. Indexing a missing label adds an empty one, but only to this local copy.
        // With several matches the first by name is given.
        if (c.service == service && c.labels["com.docker.compose.project"] == "vesk") {
            return c;
        }
    }
    return std::nullopt;
}

fs::path StandInMac::fileInContainer(const std::string& name, const std::string& path) const {
    std::string host = admin({"path", name, path});
    // Strips the line ending of the printed path, as volume() does.
    while (!host.empty() && host.back() == '\n') {
        host.pop_back();
    }
    return host;
}

std::vector<std::string> StandInMac::networks() const {
    std::vector<std::string> names;
    const json state = stateJson();
    if (state.contains("engine")) {
        for (const auto& [name, _] : state["engine"]["networks"].items()) {
            names.push_back(name);
        }
    }
    return names;
}

// Gives the calls in the order of their lines in the log, one JSON record per line. A missing log
// means no calls yet, while a line that cannot be read throws, so a broken record is not mistaken
// for a call that did not happen.
std::vector<Call> StandInMac::calls() const {
    std::vector<Call> result;
    auto text = Files::read(state_ / "calls.jsonl");
    if (!text) {
        return result;
    }
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        auto record = parseJson(line);
        if (!record || !record->is_object()) {
            throw std::runtime_error("a call record is not JSON: " + line);
        }
        Call call;
        call.program = record->value("program", "");
        call.arguments = (*record)["arguments"].get<std::vector<std::string>>();
        for (const auto& [key, value] : (*record)["environment"].items()) {
            call.environment[key] = value.get<std::string>();
        }
        // Input that is not a string, such as null, leaves call.input unset, which keeps "no
        // input" distinct from empty input.
        if ((*record)["input"].is_string()) {
            call.input = (*record)["input"].get<std::string>();
        }
        result.push_back(std::move(call));
    }
    return result;
}

std::vector<std::string> StandInMac::callLines() const {
    std::vector<std::string> lines;
    for (const auto& call : calls()) {
        lines.push_back(call.line());
    }
    return lines;
}

std::vector<Call> StandInMac::callsMatching(const std::string& pattern) const {
    const std::regex expression(pattern);
    std::vector<Call> result;
    for (auto& call : calls()) {
        // Searches anywhere in the line: "docker ps" also finds "docker ps -a", and only "^docker
        // ps$" finds the bare command. The line is built before the call is moved out, so the move
        // cannot disturb the match.
        if (std::regex_search(call.line(), expression)) {
            result.push_back(std::move(call));
        }
    }
    return result;
}

void StandInMac::clearCalls() {
    // Ignoring the error makes clearing harmless when no log has been written.
    std::error_code ignored;
    fs::remove(state_ / "calls.jsonl", ignored);
}

// Reads the current plan, appends one rule and writes the whole plan back, so earlier rules and
// their counts stay. A plan that cannot be parsed is replaced by a new one.
StandInMac& StandInMac::fault(const Fault& f) {
    json plan = json::object();
    if (auto text = Files::read(state_ / "faults.json")) {
        if (auto parsed = parseJson(*text)) {
            plan = *parsed;
        }
    }
    json rule = {{"pattern", f.pattern}, {"action", actionName(f.action)},
                 {"nth", f.nth},         {"times", f.times},
                 {"status", f.status},   {"output", f.output},
                 {"error", f.error},     {"seconds", f.seconds}};
    // Without a program the rule carries no such member, instead of an empty name.
    if (f.program) {
        rule["program"] = *f.program;
    }
    // On a new plan the member starts as null, and push_back turns it into an array.
    plan["rules"].push_back(rule);
    Files::writeJson(state_ / "faults.json", plan);
    return *this;
}

// Removes the whole plan, counts included, so faultsFired() gives an empty list until a new fault
// is added.
void StandInMac::clearFaults() {
    std::error_code ignored;
    fs::remove(state_ / "faults.json", ignored);
}

// The counts follow the order in which the faults were added since the last clearing: after two
// calls of fault(), the second number belongs to the second fault. A rule without a recorded count
// gives 0. No plan, or one that cannot be parsed, gives an empty list.
std::vector<int> StandInMac::faultsFired() const {
    std::vector<int> fired;
    if (auto text = Files::read(state_ / "faults.json")) {
        if (auto plan = parseJson(*text); plan && plan->contains("rules")) {
            for (const auto& rule : (*plan)["rules"]) {
                fired.push_back(rule.value("fired", 0));
            }
        }
    }
    return fired;
}

} // namespace vesk::test
