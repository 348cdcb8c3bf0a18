/*
 * Implements desktop fakes that mostly record each call under a mutex and return an answer the
 * test chose beforehand. The reading methods return copies made under the same mutex, so a test
 * can look while another thread is still calling. Callbacks run after the mutex is released,
 * because it is not recursive and a callback may call back into the fake.
 */
#include "tests/app/support/DesktopFakes.h"

#include "core/foundation/Error.h"

namespace vesk::test {

AdminOutcome FakeAdminScriptRunner::run(const std::string& script, const std::string& prompt) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        runs_.push_back({script, prompt});
    }
    // Only a successful answer runs the hook, which can then imitate the script's effects. The run
    // is already recorded by then.
    if (answer.which == AdminOutcome::Case::ok && onOk) {
        onOk(script);
    }
    return answer;
}

std::vector<FakeAdminScriptRunner::Run> FakeAdminScriptRunner::runs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return runs_;
}

void FakeAppUpdater::refreshCredential(const std::optional<Credential>& credential) {
    std::lock_guard<std::mutex> guard(lock_);
    // An empty credential is recorded too, so a test can see that one was withdrawn.
    handed_.push_back(credential);
}

void FakeAppUpdater::checkNow() {
    std::lock_guard<std::mutex> guard(lock_);
    ++checks_;
}

int FakeAppUpdater::checks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return checks_;
}

void FakeTerminalOpener::open(const std::filesystem::path& script, Done done) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        opened_.push_back(script);
        if (later) {
            // Only one callback is kept: a second open() before answerLater() replaces the first,
            // which is then never called.
            pending_ = std::move(done);
            return;
        }
    }
    done(answer);
}

std::vector<std::filesystem::path> FakeTerminalOpener::opened() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
}

void FakeTerminalOpener::answerLater(const std::optional<std::string>& error) {
    Done done;
    {
        std::lock_guard<std::mutex> guard(lock_);
        done = std::move(pending_);
        // A moved-from std::function has no specified content, so it is cleared to make a second
        // answerLater() do nothing.
        pending_ = nullptr;
    }
    if (done) {
        done(error);
    }
}

std::vector<std::optional<AppUpdater::Credential>> FakeAppUpdater::handed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handed_;
}

bool FakeUrlOpener::open(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded even when the answer is false, so refused attempts count as well.
    opened_.push_back(address);
    return answer;
}

std::vector<std::string> FakeUrlOpener::opened() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
}

bool FakeMailComposer::compose(const MailDraft& draft) {
    std::lock_guard<std::mutex> guard(lock_);
    drafts_.push_back(draft);
    return answer;
}

std::vector<MailDraft> FakeMailComposer::drafts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return drafts_;
}

bool FakeFileRevealer::reveal(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> guard(lock_);
    revealed_.push_back(file);
    return answer;
}

std::vector<std::filesystem::path> FakeFileRevealer::revealed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return revealed_;
}

std::filesystem::path FakeDownloader::fetch(const std::string& address,
                                            const std::filesystem::path& keepAt,
                                            const Progress& progress) {
    // Without an answer function the download fails before any progress is reported.
    if (!answer) {
        throw Error("The download of " + address + " failed.");
    }
    if (progress) {
        for (double fraction : fractions) {
            progress(fraction);
        }
    }
    // Nothing is written here; a test that needs a file at keepAt must create it in its answer
    // function.
    return answer(address, keepAt);
}

} // namespace vesk::test
