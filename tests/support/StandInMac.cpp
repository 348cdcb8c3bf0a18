#include "tests/support/StandInMac.h"

#include "core/foundation/Files.h"
#include "core/foundation/Json.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/Shell.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

const fs::path python = "/usr/bin/python3";

fs::path standInProgram() {
    return fs::path(VESK_SOURCE_DIR) / "tests" / "standin" / "standin.py";
}

// The command line that runs the stand-in with its state folder fixed: the system gives each tool
// exactly its six environment keys, so the state folder cannot come from the caller.
std::vector<std::string> standIn(const fs::path& state, const std::string& program) {
    return {python.string(), "-I", "-S", "-X", "pycache_prefix=" + (state / "pycache").string(),
            standInProgram().string(), program};
}

// The installed tool: Python itself runs it (no shell, which would add PWD to the environment
// the call log records), with the state folder fixed in it. JSON strings are Python literals.
// Isolated and without site packages (-IS): nothing of this machine's Python set-up runs, and
// each call starts quicker.
std::string wrapper(const fs::path& state, const std::string& program) {
    const auto literal = [](const std::string& text) { return json(text).dump(); };
    return "#!" + python.string() + " -IS\n"
           "import sys\n"
           "sys.pycache_prefix = " + literal((state / "pycache").string()) + "\n"
           "sys.path.insert(0, " + literal(standInProgram().parent_path().string()) + ")\n"
           "import standin\n"
           "sys.exit(standin.main(" + literal(state.string()) + ", " + literal(program) +
           ", sys.argv[1:]))\n";
}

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
    auto service = result.labels.find("com.docker.compose.service");
    if (service != result.labels.end()) {
        result.service = service->second;
    }
    return result;
}

} // namespace

std::string Call::line() const {
    std::string text = program;
    for (const auto& a : arguments) {
        text += " " + a;
    }
    return text;
}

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

Fault Fault::every() const {
    Fault f = *this;
    f.times = 0;
    return f;
}

StandInMac::StandInMac(const TempHome& home)
    : paths_(home.paths()), state_(home.path().parent_path() / "standin") {
    fs::create_directories(state_);
    Files::makeFolders(paths_.toolsBin(), 0755);
    for (const char* program : {"colima", "docker"}) {
        Files::writeAtomically(paths_.tool(program), wrapper(state_, program), 0755);
    }
    admin({"init", "--home", paths_.home().string()});
}

std::string StandInMac::admin(const std::vector<std::string>& arguments) const {
    auto argv = standIn(state_, "admin");
    const std::string program = argv.front();
    argv.erase(argv.begin());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult result = SystemRunner::runBlocking(
        Command(program, argv,
                {{"VESK_STANDIN_STATE", state_.string()}, {"PATH", "/usr/bin:/bin"},
                 {"HOME", paths_.home().string()}, {"LANG", "C.UTF-8"}},
                60));
    if (!result.ok()) {
        throw std::runtime_error("stand-in admin " + Shell::join(arguments) + " failed: " +
                                 result.error);
    }
    return result.output;
}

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
    return state.contains("machine") && state["machine"].value("exists", false);
}

bool StandInMac::machineRunning() const {
    const json state = stateJson();
    return state.contains("machine") && state["machine"].value("exists", false) &&
           state["machine"].value("running", false);
}

void StandInMac::useDatabase(const PostgresServer& server) {
    server.reset();
    admin({"database", server.socketDir().string(), std::to_string(server.port()),
           server.user()});
}

void StandInMac::writeStack(const std::string& compose, const std::string& stackEnv) {
    Files::makeFolders(paths_.stack(), 0700);
    Files::writeAtomically(paths_.stackFile(), compose, 0644);
    Files::writeAtomically(paths_.stackEnv(), stackEnv, 0600);
}

CommandResult StandInMac::run(const Command& command) const {
    return SystemRunner::runBlocking(command);
}

void StandInMac::startStack() const {
    const CommandResult result = run(Stack(paths_).up());
    if (!result.ok()) {
        throw std::runtime_error("the stand-in stack did not start: " + result.error);
    }
}

void StandInMac::setService(const std::string& service, const ServiceLook& look) {
    auto arguments = lookArguments(look);
    arguments.insert(arguments.begin(), {"service", service});
    admin(arguments);
}

void StandInMac::onUp(const std::string& service, const ServiceLook& look) {
    auto arguments = lookArguments(look);
    arguments.insert(arguments.begin(), {"on-up", service});
    admin(arguments);
}

void StandInMac::clearOnUp(const std::string& service) {
    admin({"on-up", service, "--clear"});
}

void StandInMac::addLogs(const std::string& service, const std::vector<std::string>& lines) {
    std::vector<std::string> arguments{"service", service};
    for (const auto& line : lines) {
        arguments.insert(arguments.end(), {"--log", line});
    }
    admin(arguments);
}

fs::path StandInMac::volume(const std::string& name) {
    std::vector<std::string> arguments{"volume", name};
    if (name.rfind("vesk_", 0) == 0) {
        arguments.insert(arguments.end(), {"--project", "vesk", "--key", name.substr(5)});
    }
    std::string folder = admin(arguments);
    while (!folder.empty() && folder.back() == '\n') {
        folder.pop_back();
    }
    return folder;
}

fs::path StandInMac::writeFile(const std::string& volumeName, const fs::path& relative,
                               const std::string& bytes, unsigned mode) {
    const fs::path target = volume(volumeName) / relative;
    fs::create_directories(target.parent_path());
    Files::writeAtomically(target, bytes, mode);
    return target;
}

fs::path StandInMac::gitRepository(const std::string& volumeName, const fs::path& relative,
                                   const std::map<std::string, std::string>& files) {
    const fs::path folder = relative.empty() ? volume(volumeName) : volume(volumeName) / relative;
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / name).parent_path());
        Files::writeAtomically(folder / name, bytes, 0644);
    }
    const std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},         {"HOME", paths_.home().string()},
        {"GIT_AUTHOR_NAME", "Vesk Test"},  {"GIT_AUTHOR_EMAIL", "test@vesk.invalid"},
        {"GIT_COMMITTER_NAME", "Vesk Test"}, {"GIT_COMMITTER_EMAIL", "test@vesk.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},      {"LANG", "C.UTF-8"}};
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
    const fs::path staging = state_ / ("image-files-" + std::to_string(std::hash<std::string>{}(
                                                            reference)));
    fs::remove_all(staging);
    fs::create_directories(staging);
    for (const auto& [name, bytes] : files) {
        const fs::path target = staging / fs::path(name).relative_path();
        fs::create_directories(target.parent_path());
        Files::writeAtomically(target, bytes, bytes.rfind("#!", 0) == 0 ? 0755 : 0644);
    }
    std::vector<std::string> arguments{"image", reference, "--files", staging.string()};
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
    fs::remove_all(staging);
}

void StandInMac::refuseImage(const std::string& reference, const std::string& message) {
    std::vector<std::string> arguments{"refuse-image", reference};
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
    std::sort(result.begin(), result.end(),
              [](const Container& a, const Container& b) { return a.name < b.name; });
    return result;
}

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
        if (c.service == service && c.labels["com.docker.compose.project"] == "vesk") {
            return c;
        }
    }
    return std::nullopt;
}

fs::path StandInMac::fileInContainer(const std::string& name, const std::string& path) const {
    std::string host = admin({"path", name, path});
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
        if (std::regex_search(call.line(), expression)) {
            result.push_back(std::move(call));
        }
    }
    return result;
}

void StandInMac::clearCalls() {
    std::error_code ignored;
    fs::remove(state_ / "calls.jsonl", ignored);
}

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
    if (f.program) {
        rule["program"] = *f.program;
    }
    plan["rules"].push_back(rule);
    Files::writeJson(state_ / "faults.json", plan);
    return *this;
}

void StandInMac::clearFaults() {
    std::error_code ignored;
    fs::remove(state_ / "faults.json", ignored);
}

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
