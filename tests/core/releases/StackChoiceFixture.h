#pragma once

// What the stack choice's tests share: own stack archives as the container prints them, and a home
// with a scripted Docker and an updater over it.

#include "core/releases/StackUpdater.h"

#include "core/foundation/Base64.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/TempHome.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/sysmacros.h>

namespace vesk::test {

namespace fs = std::filesystem;

inline const std::string base = "ghcr.io/vesk-maker/base:2.4.1";
inline const std::string copyOutScript =
    "cd /code/deploy/stack && tar -cf - . | base64 -w0 | head -c 67108865";

inline std::string sample(const std::string& name) {
    return readText(fs::path(VESK_FIXTURES) / "policy" / name);
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// --- Archives as the container prints them ---

struct Item {
    std::string name;
    std::string content;
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    std::string link; // a symbolic link's target, or a hard link's for a regular file
};

inline std::string tarOf(const std::vector<Item>& items) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.mode);
        if (item.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, item.link.c_str());
        } else if (!item.link.empty()) {
            archive_entry_set_hardlink(entry, item.link.c_str());
        }
        if (item.type == AE_IFCHR) {
            archive_entry_set_rdev(entry, makedev(1, 3));
        }
        const bool data = item.type == AE_IFREG && item.link.empty();
        archive_entry_set_size(entry, data ? static_cast<la_int64_t>(item.content.size()) : 0);
        archive_write_header(writer, entry);
        if (data && !item.content.empty()) {
            archive_write_data(writer, item.content.data(), item.content.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

inline std::string printed(const std::vector<Item>& items) {
    return Base64::encode(tarOf(items));
}

// The own stack of the policy samples: a built tools service and a relay.
inline std::vector<Item> cleanOwnStack() {
    return {{"./", "", AE_IFDIR, 0755},
            {"./compose.yml", sample("compose.yml")},
            {"./tools/", "", AE_IFDIR, 0755},
            {"./tools/Dockerfile", sample("Dockerfile")},
            {"./tools/tools.env", "TOOLS=1\n"}};
}

// The resolved own stack file as Compose prints it for a folder; the protected services read the
// stack folder's stack.env exactly as the release's do.
inline std::string ownResolved(const fs::path& folder) {
    return replaced(replaced(sample("own-clean.json"), "@STACK@/stack.env", "/released/stack.env"),
                    "@STACK@", folder.string());
}
inline const std::string referenceResolved = replaced(sample("reference.json"), "@STACK@", "/released");

inline StackRelease guardedRelease(bool withPolicy = true) {
    StackRelease release;
    release.kind = StackRelease::releaseKind;
    release.version = 20250131091500;
    release.images = {{"base", base}, {"core", "ghcr.io/vesk-maker/core:2.4.1"}};
    release.compose = "name: vesk\nservices:\n  core:\n    image: ${VESK_CORE_IMAGE}\n";
    if (withPolicy) {
        release.policy = sample("policy.json");
    }
    return release;
}

inline bool isConfigOf(const Command& command, const fs::path& file) {
    const auto& a = command.arguments;
    return a.size() > 3 && a[0] == "compose" && a[2] == file.string() &&
           std::find(a.begin(), a.end(), "config") != a.end();
}

// Compose's model of a file without its variables filled in.
inline bool isAsWritten(const Command& command) {
    const auto& a = command.arguments;
    return !a.empty() && a[0] == "compose" &&
           std::find(a.begin(), a.end(), "--no-interpolate") != a.end();
}

// Compose's environment, as `config --environment` prints it.
inline bool isEnvironment(const Command& command) {
    const auto& a = command.arguments;
    return !a.empty() && a[0] == "compose" &&
           std::find(a.begin(), a.end(), "--environment") != a.end();
}

// What `config --environment` prints for the tool environment and env files without variables
// that name files.
inline const std::string plainEnvironment =
    "COMPOSE_PROJECT_NAME=vesk\nLANG=en_US.UTF-8\nVESK_PORT=8420\n";

inline bool isCopyOut(const Command& command) {
    return !command.arguments.empty() && command.arguments[0] == "run" &&
           command.arguments.back() == copyOutScript;
}

// A home with a scripted Docker and an updater over it; Compose prints `environment` as the
// variables it fills in, or, without one, as the test scripts it.
struct Box {
    explicit Box(std::optional<std::string> environment = plainEnvironment) {
        if (environment) {
            runner.when(isEnvironment, FakeRunner::ok(*environment));
        }
    }

    TempHome home;
    FakeRunner runner;
    FakeClock clock{1738314900};
    std::vector<std::string> logged;
    StackUpdater updater{home.paths(),
                         runner,
                         ReleaseStore{home.paths(), {}, AppInfo::version, ReleaseCheck::registries()},
                         nullptr,
                         [this](const std::string& line) { logged.push_back(line); },
                         clock};

    Paths paths() const { return home.paths(); }
    std::string docker() const { return home.paths().tool("docker").string(); }

    void codeVolume(bool exists) {
        runner.on(docker(), {"volume", "inspect", "vesk_code"},
                  exists ? FakeRunner::ok("[{}]") : FakeRunner::fail(1, "no such volume"));
    }
    void copyOut(CommandResult answer, std::optional<int> times = std::nullopt) {
        runner.when(isCopyOut, std::move(answer), times);
    }
    void config(const fs::path& file, CommandResult answer, std::optional<int> times = std::nullopt) {
        runner.when([file](const Command& c) { return isConfigOf(c, file); }, std::move(answer),
                    times);
    }
    // Docker with a code volume holding this own stack, and Compose answering for the release.
    void ownStack(const std::vector<Item>& items) {
        codeVolume(true);
        copyOut(FakeRunner::ok(printed(items)));
        config(paths().referenceFile(), FakeRunner::ok(referenceResolved));
    }
    void lastGood() {
        const fs::path good = paths().stackOwnGood();
        home.write(good / "compose.yml", sample("compose.yml"), 0600);
        home.write(good / "tools" / "Dockerfile", sample("Dockerfile"), 0600);
        home.write(good / "tools" / "tools.env", "TOOLS=1\n", 0600);
        config(good / "compose.yml", FakeRunner::ok(ownResolved(good)));
    }
    bool ranConfigOf(const fs::path& file) const {
        for (const auto& command : runner.commands()) {
            if (isConfigOf(command, file)) {
                return true;
            }
        }
        return false;
    }
    bool saidLine(const std::string& line) const {
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }
};

} // namespace vesk::test
