#pragma once

#include "app/platform/AdminScriptRunner.h"
#include "app/platform/AppBundle.h"
#include "app/platform/FileRevealer.h"
#include "app/platform/MacFactsReader.h"
#include "app/platform/MailComposer.h"
#include "app/platform/TerminalOpener.h"
#include "app/platform/UrlOpener.h"
#include "core/foundation/Paths.h"
#include "core/foundation/ProcessRunner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The Linux layers of the desktop interfaces. Each runs the desktop's own programs through a
// ProcessRunner, so a missing program (status 127) or a failing one makes it answer "unavailable".
namespace vesk {

// Opens http and https addresses with the desktop's default browser (xdg-open); any other
// address is refused without running anything. The address is never written to a log.
class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::shared_ptr<ProcessRunner> runner) : runner_(std::move(runner)) {}
    bool open(const std::string& address) override;
    // Whether the app opens this address: http or https with a host.
    static bool allowed(const std::string& address);

private:
    std::shared_ptr<ProcessRunner> runner_;
};

// A new message in the person's mail program, with the attachment (xdg-email).
class XdgMailComposer final : public MailComposer {
public:
    explicit XdgMailComposer(std::shared_ptr<ProcessRunner> runner) : runner_(std::move(runner)) {}
    bool compose(const MailDraft& draft) override;

private:
    std::shared_ptr<ProcessRunner> runner_;
};

// Shows the file selected in the desktop's file manager (its ShowItems call on the session bus);
// where no file manager answers that call, opens the file's folder (xdg-open).
class DesktopFileRevealer final : public FileRevealer {
public:
    // Asks a file manager to show the file:// address; true when one took the call.
    using ShowItems = std::function<bool(const std::string& fileURL)>;

    explicit DesktopFileRevealer(std::shared_ptr<ProcessRunner> runner,
                                 ShowItems showItems = sessionBusShowItems)
        : runner_(std::move(runner)), showItems_(std::move(showItems)) {}
    bool reveal(const std::filesystem::path& file) override;

    static bool sessionBusShowItems(const std::string& fileURL);

private:
    std::shared_ptr<ProcessRunner> runner_;
    ShowItems showItems_;
};

// The root script behind polkit's password prompt: pkexec /bin/sh -c <script>, the script one
// argument and never put into another shell. pkexec cannot show a prompt of the app's own (that
// needs an installed polkit action); the system's prompt names the program instead. One script
// runs at a time; a second waits for the first.
class PkexecAdminScriptRunner final : public AdminScriptRunner {
public:
    // The person may take their time over the password; the scripts themselves are short.
    static constexpr double timeout = 15 * 60;

    explicit PkexecAdminScriptRunner(std::shared_ptr<ProcessRunner> runner,
                                     std::filesystem::path pkexec = "/usr/bin/pkexec")
        : runner_(std::move(runner)), pkexec_(std::move(pkexec)) {}
    AdminOutcome run(const std::string& script, const std::string& prompt) override;

private:
    std::shared_ptr<ProcessRunner> runner_;
    std::filesystem::path pkexec_;
    std::mutex oneAtATime_;
};

// The terminal of the desktop (x-terminal-emulator -e <script>), started detached so that it
// outlives the app.
class LinuxTerminalOpener final : public TerminalOpener {
public:
    explicit LinuxTerminalOpener(std::filesystem::path program = "/usr/bin/x-terminal-emulator")
        : program_(std::move(program)) {}
    void open(const std::filesystem::path& script, Done done) override;

private:
    std::filesystem::path program_;
};

// What this computer tells about itself: the Mac's power, battery, FileVault and Remote Login
// programs run as they are (on Linux they are missing and those facts stay unknown), the rest
// from the system: version (0 off a Mac), memory, processors, free disk of the home, the user and
// the app's own path. Also the IPv4 interfaces.
class LinuxMacFacts final : public MacFactsReader {
public:
    // Each of the Mac's programs gets this long.
    static constexpr double commandTimeout = 10;

    explicit LinuxMacFacts(std::filesystem::path home = Paths::current().home())
        : home_(std::move(home)) {}
    HostFacts read(ProcessRunner& runner) override;
    // In the system's order, duplicates kept; IPv4 only, in numeric form.
    std::vector<LocalAddress::Interface> interfaces() override;

private:
    std::filesystem::path home_;
};

// For a test build run by hand on a computer that is no Mac: the facts stored in a file (JSON,
// keys named as HostFacts' fields, `sleep` an object of SleepFacts' fields; a missing key keeps
// what this computer says), the interfaces this computer's own.
class StoredMacFacts final : public MacFactsReader {
public:
    StoredMacFacts(std::filesystem::path file, std::shared_ptr<MacFactsReader> system)
        : file_(std::move(file)), system_(std::move(system)) {}
    // This computer's facts when the file cannot be read.
    HostFacts read(ProcessRunner& runner) override;
    std::vector<LocalAddress::Interface> interfaces() override { return system_->interfaces(); }

private:
    std::filesystem::path file_;
    std::shared_ptr<MacFactsReader> system_;
};

// The app as installed: vesk-hostd beside the app's own program, the release document at the
// place the build names, and no support address of its own (the default one applies).
class LinuxAppBundle final : public AppBundle {
public:
    // `appProgram` is the app's own executable file.
    explicit LinuxAppBundle(std::filesystem::path appProgram,
                            std::optional<std::filesystem::path> releaseDocument);
    std::optional<std::filesystem::path> releaseDocument() const override {
        return releaseDocument_;
    }
    std::filesystem::path hostdPath() const override;
    std::optional<std::string> supportEmail() const override { return std::nullopt; }
    // As the build names them (empty unless it does).
    std::string updateFeed() const override;
    std::string updateKey() const override;

    // The document this build carries, when it names one.
    static std::optional<std::filesystem::path> builtInReleaseDocument();

private:
    std::filesystem::path appProgram_;
    std::optional<std::filesystem::path> releaseDocument_;
};

} // namespace vesk
