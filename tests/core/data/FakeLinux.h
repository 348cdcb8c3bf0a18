#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/ProcessRunner.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// Vesk's Linux as saving a kept copy and bringing one back see it through their commands, in
// process: each command is known by a short step name, answered as the real one answers, and the
// copies to the Mac write their files. A test queues other answers for a step, or changes what
// the database holds or what reaches the Mac.
class FakeLinux final : public ProcessRunner {
public:
    std::string dump = "PGDMP the custom-format dump";
    // What the copy to the Mac writes in place of the dump (a copy cut short), when set.
    std::optional<std::string> dumpOnMac;
    // The archives the helper makes, by volume; their volumes are the ones listed.
    std::map<std::string, std::string> archives{{"code", "tar of code"},
                                                {"keys", "tar of keys"}};
    std::int64_t tables = 3;
    // What the restore into the real database counts.
    std::optional<std::int64_t> restoredTables;

    // The next `times` runs of the step answer this, and do nothing else.
    void answer(const std::string& step, const CommandResult& result, int times = 1) {
        std::lock_guard<std::mutex> guard(lock_);
        for (int i = 0; i < times; ++i) {
            queued_[step].push_back(result);
        }
    }

    std::vector<std::string> steps() const {
        std::lock_guard<std::mutex> guard(lock_);
        return steps_;
    }
    std::vector<Command> commands() const {
        std::lock_guard<std::mutex> guard(lock_);
        return commands_;
    }

    // The step a command is: "status", "start", "info", "stop", "up", "ready", "count", "dump",
    // "check", "digest", "copy out", "remove dump", "list", "remove vesk-keep",
    // "create vesk-keep", "start vesk-keep", "cp out", "volume <name>", "remove vesk-restore",
    // "create vesk-restore", "cp in", "start vesk-restore", "copy in", "restore".
    static std::string stepOf(const Command& command) {
        const auto& a = command.arguments;
        if (command.executable.filename() == "colima") {
            return a.at(0);
        }
        const std::string& first = a.at(0);
        if (first == "info") {
            return "info";
        }
        if (first == "volume") {
            return a.at(1) == "ls" ? "list" : "volume " + a.back().substr(std::string("vesk_").size());
        }
        if (first == "rm" || first == "create" || first == "start") {
            return (first == "rm" ? "remove" : first) + " " +
                   (first == "create" ? a.at(2) : a.back());
        }
        if (first == "cp") {
            return Text::startsWith(a.at(1), "vesk-keep:") ? "cp out" : "cp in";
        }
        // compose --file F --env-file E --project-name vesk <sub> ...
        const auto sub = std::find(a.begin(), a.end(), "vesk") + 1;
        if (*sub == "stop" || *sub == "up") {
            return *sub;
        }
        if (*sub == "cp") {
            return Text::startsWith(*(sub + 1), "postgres:") ? "copy out" : "copy in";
        }
        const std::string program = *(sub + 3);
        static const std::map<std::string, std::string> names{
            {"pg_isready", "ready"}, {"psql", "count"},   {"pg_dump", "dump"},
            {"sha256sum", "digest"}, {"rm", "remove dump"}};
        if (program == "sh") {
            return a.back().find("vesk_keep_check") != std::string::npos ? "check" : "restore";
        }
        return names.at(program);
    }

    CommandResult run(const Command& command) override {
        const std::string step = stepOf(command);
        std::lock_guard<std::mutex> guard(lock_);
        steps_.push_back(step);
        commands_.push_back(command);
        if (auto queued = queued_.find(step); queued != queued_.end() && !queued->second.empty()) {
            CommandResult result = queued->second.front();
            queued->second.pop_front();
            return result;
        }
        const auto& a = command.arguments;
        if (step == "status") {
            return ok("{\"status\":\"Running\"}");
        }
        if (step == "count" || step == "check") {
            return ok(std::to_string(tables) + "\n");
        }
        if (step == "restore") {
            return ok(std::to_string(restoredTables.value_or(tables)) + "\n");
        }
        if (step == "digest") {
            return ok(SHA256Hasher::hex(dump) + "  /tmp/vesk-keep.dump\n");
        }
        if (step == "copy out") {
            write(a.back(), dumpOnMac.value_or(dump));
        }
        if (step == "list") {
            std::string listed;
            for (const auto& [name, bytes] : archives) {
                listed += "vesk_" + name + "\n";
            }
            return ok(listed);
        }
        if (step == "start vesk-keep") {
            return ok(report());
        }
        if (step == "start vesk-restore") {
            return ok("FSCK-OK code\nRESTORED\n");
        }
        if (step == "cp out") {
            std::filesystem::create_directories(a.back());
            for (const auto& [name, bytes] : archives) {
                write(std::filesystem::path(a.back()) / (name + ".tar"), bytes);
            }
        }
        return ok("");
    }

    // The save script's report over the archives, as the helper prints it.
    std::string report() const {
        std::string text = archives.count("code") ? "FSCK-OK code\n" : "";
        for (const auto& [name, bytes] : archives) {
            text += "SIZE " + name + " " + std::to_string(bytes.size()) + "\n";
        }
        for (const auto& [name, bytes] : archives) {
            text += "SUM " + SHA256Hasher::hex(bytes) + "  " + name + ".tar\n";
        }
        return text + "SAVED\n";
    }

    static CommandResult ok(std::string output) { return {0, std::move(output), "", false}; }

private:
    static void write(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    mutable std::mutex lock_;
    std::map<std::string, std::deque<CommandResult>> queued_;
    std::vector<std::string> steps_;
    std::vector<Command> commands_;
};

} // namespace vesk::test
