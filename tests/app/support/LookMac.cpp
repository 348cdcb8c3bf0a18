/*
 * Sorts commands into short words by searching their descriptions, and uses those words both to
 * script a runner's answers and to list what it ran. Because script() matches through kind(), a
 * change to the word table alters the scripted answers and the recorded kinds together.
 */
#include "tests/app/support/LookMac.h"

namespace vesk::test {

namespace {

bool has(const Command& command, const char* text) {
    return command.description().find(text) != std::string::npos;
}

} // namespace

std::string kind(const Command& c) {
    // The first match wins, so order matters: "launchctl print-disabled" also contains "launchctl
    // print" and must stand before it, or it would be taken for "print".
    const std::pair<const char*, const char*> words[] = {
        {" info ", "info"},          {" ps --all", "ps"},
        {"colima status", "status"}, {"launchctl print-disabled", "disabled"},
        {"launchctl print", "print"}, {"first_run_state", "firstRun"},
        {"claude auth status", "claude"}, {"codex login status", "codex"},
        {"manage.py shell", "relay"}, {" up --detach", "up"},
        {" restart ", "restart"},    {"colima start", "start"},
        {"/data/first-run-code", "code"},
    };
    for (const auto& [text, word] : words) {
        if (has(c, text)) {
            return word;
        }
    }
    return c.description();
}

// A test notes how many commands have run, acts, then passes that number here. When nothing ran
// since, or `from` lies past the end, the list is empty.
std::vector<std::string> kindsSince(const FakeRunner& runner, std::size_t from) {
    std::vector<std::string> kinds;
    std::vector<Command> commands = runner.commands();
    for (std::size_t i = from; i < commands.size(); ++i) {
        kinds.push_back(kind(commands[i]));
    }
    return kinds;
}

// The fields of `mac` are read now, to choose each answer; changing dockerUp afterwards does not
// alter what the runner says. The "code" kind gets no rule here.
void script(FakeRunner& runner, const LookMac& mac) {
    auto is = [](const char* word) {
        // The lambda keeps only the pointer, which is fine for the string literals passed below
        // but not for a temporary string's text.
        return [word](const Command& c) { return kind(c) == word; };
    };
    runner.when(is("info"), mac.dockerUp ? FakeRunner::ok("27.0.1\n")
                                         : FakeRunner::fail(1, "Cannot connect to the Docker daemon"));
    runner.when(is("ps"), FakeRunner::ok(mac.services));
    runner.when(is("status"),
                mac.machineRunning
                    ? FakeRunner::ok(R"({"display_name":"vesk","status":"Running","cpu":4,)"
                                     R"("memory":8589934592,"disk":85899345920})")
                    : FakeRunner::fail(1, "colima is not running"));
    runner.when(is("print"), FakeRunner::ok("system/vesk.mac.hostd = {\n}\n"));
    runner.when(is("disabled"), FakeRunner::ok("disabled services = {\n}\n"));
    runner.when(is("firstRun"), FakeRunner::fail(1, "service \"core\" is not running"));
    runner.when(is("claude"), FakeRunner::fail(1));
    runner.when(is("codex"), FakeRunner::fail(1));
    // Empty relay output stands for a probe that fails, not for one that succeeds and prints
    // nothing.
    runner.when(is("relay"), mac.relayOutput.empty() ? FakeRunner::fail(1)
                                                     : FakeRunner::ok(mac.relayOutput));
    runner.when(is("up"), FakeRunner::ok());
    runner.when(is("restart"), FakeRunner::ok());
    runner.when(is("start"), FakeRunner::ok());
}

} // namespace vesk::test
