#pragma once

#include "app/platform/AdminScriptRunner.h"
#include "app/platform/AppBundle.h"
#include "app/platform/FileRevealer.h"
#include "app/platform/MacFactsReader.h"
#include "app/platform/MailComposer.h"
#include "app/platform/UrlOpener.h"
#include "core/foundation/ProcessRunner.h"

#include <functional>
#include <memory>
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

// The root script behind polkit's password prompt: pkexec /bin/sh -c <script>. pkexec cannot
// show a prompt of the app's own; the system's prompt names the program instead.
class PkexecAdminScriptRunner final : public AdminScriptRunner {
public:
    explicit PkexecAdminScriptRunner(std::shared_ptr<ProcessRunner> runner)
        : runner_(std::move(runner)) {}
    AdminOutcome run(const std::string& script, const std::string& prompt) override;

private:
    std::shared_ptr<ProcessRunner> runner_;
};

// What this computer's own interfaces tell: the host facts the system can give (memory,
// processors, free disk of the home, the user, the app's path; the Mac-only ones stay unknown)
// and the IPv4 interfaces.
class LinuxMacFacts final : public MacFactsReader {
public:
    HostFacts read(ProcessRunner& runner) override;
    std::vector<LocalAddress::Interface> interfaces() override;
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

    // The document this build carries, when it names one.
    static std::optional<std::filesystem::path> builtInReleaseDocument();

private:
    std::filesystem::path appProgram_;
    std::optional<std::filesystem::path> releaseDocument_;
};

} // namespace vesk
