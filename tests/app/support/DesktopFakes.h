#pragma once

#include "app/platform/AdminScriptRunner.h"
#include "app/platform/AppBundle.h"
#include "app/platform/AppUpdater.h"
#include "app/platform/Downloader.h"
#include "app/platform/FileRevealer.h"
#include "app/platform/MacFactsReader.h"
#include "app/platform/MailComposer.h"
#include "app/platform/TerminalOpener.h"
#include "app/platform/UrlOpener.h"

#include <functional>
#include <mutex>
#include <vector>

// Fakes of the desktop layers: each answers as the test says and records what it was handed.
// Safe to call from the model's workers.
namespace vesk::test {

class FakeAdminScriptRunner final : public AdminScriptRunner {
public:
    struct Run {
        std::string script;
        std::string prompt;
    };
    // The answer to every run; `onOk` stands for what the script does as root (for example
    // creating or deleting the start-at-boot item's file) and runs only for ok.
    AdminOutcome answer = AdminOutcome::ok();
    std::function<void(const std::string& script)> onOk;

    AdminOutcome run(const std::string& script, const std::string& prompt) override;
    std::vector<Run> runs() const;

private:
    mutable std::mutex lock_;
    std::vector<Run> runs_;
};

class FakeMacFacts final : public MacFactsReader {
public:
    HostFacts facts;
    std::vector<LocalAddress::Interface> addresses;

    HostFacts read(ProcessRunner&) override { return facts; }
    std::vector<LocalAddress::Interface> interfaces() override { return addresses; }
};

class FakeAppUpdater final : public AppUpdater {
public:
    bool isConfigured = false;

    bool configured() const override { return isConfigured; }
    void refreshCredential(const std::optional<Credential>& credential) override;
    void checkNow() override;
    std::vector<std::optional<Credential>> handed() const;
    int checks() const;

private:
    mutable std::mutex lock_;
    std::vector<std::optional<Credential>> handed_;
    int checks_ = 0;
};

// Records each script it was asked to open; answers at once with `answer`, or, with `later`,
// keeps the answer for the test to give with answerLater() (from any thread).
class FakeTerminalOpener final : public TerminalOpener {
public:
    std::optional<std::string> answer;
    bool later = false;

    void open(const std::filesystem::path& script, Done done) override;
    std::vector<std::filesystem::path> opened() const;
    void answerLater(const std::optional<std::string>& error);

private:
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> opened_;
    Done pending_;
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool answer = true;
    bool open(const std::string& address) override;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> opened_;
};

class FakeMailComposer final : public MailComposer {
public:
    bool answer = true;
    bool compose(const MailDraft& draft) override;
    std::vector<MailDraft> drafts() const;

private:
    mutable std::mutex lock_;
    std::vector<MailDraft> drafts_;
};

class FakeFileRevealer final : public FileRevealer {
public:
    bool answer = true;
    bool reveal(const std::filesystem::path& file) override;
    std::vector<std::filesystem::path> revealed() const;

private:
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> revealed_;
};

// Downloads by copying a local file (or failing with the sentence given).
class FakeDownloader final : public Downloader {
public:
    std::function<std::filesystem::path(const std::string& address,
                                        const std::filesystem::path& keepAt)>
        answer;
    // The progress reported before the answer; none for a server that states no size.
    std::vector<double> fractions{1.0};
    std::filesystem::path fetch(const std::string& address, const std::filesystem::path& keepAt,
                                const Progress& progress) override;
};

class FakeAppBundle final : public AppBundle {
public:
    std::optional<std::filesystem::path> document;
    std::filesystem::path hostd = "/opt/vesk/vesk-hostd";
    std::optional<std::string> email;

    std::optional<std::filesystem::path> releaseDocument() const override { return document; }
    std::filesystem::path hostdPath() const override { return hostd; }
    std::optional<std::string> supportEmail() const override { return email; }
};

} // namespace vesk::test
