#pragma once

#include "app/model/AppModel.h"
#include "tests/app/support/DesktopFakes.h"
#include "tests/app/support/FakeModelClock.h"
#include "tests/support/FakeRunner.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace vesk::test {

// Lets the model's coroutines run until each waits on the clock or is done: posted events are
// delivered and work handed to workers is awaited. Never waits on the model's clock.
void settle(const AppModel& model);

namespace detail {
// Takes the outcome of a finished task: its value, or the exception it ended with.
template <typename T>
QCoro::Task<> collect(QCoro::Task<T>& task,
                      std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>& value,
                      std::exception_ptr& error) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value = true;
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs one operation of the model to its end (settling in between) and gives its result; an
// operation that ends by throwing throws here. Fails the test when the operation still waits
// on the clock.
template <typename T>
T finish(const AppModel& model, QCoro::Task<T> task) {
    settle(model);
    EXPECT_TRUE(task.isReady()) << "the operation still waits on the model's clock";
    if (!task.isReady()) {
        throw std::runtime_error("operation not finished");
    }
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    detail::collect(task, value, error);
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

// A temporary home with a model on fakes: a scripted runner, the fake clock, the desktop fakes, a
// start-at-boot item file inside the home and a safe user name. Change the parts, then make().
class ModelWorld {
public:
    ModelWorld();
    ~ModelWorld();

    TempHome home;
    std::shared_ptr<FakeRunner> fakeRunner = std::make_shared<FakeRunner>();
    // The runner the model gets: the fake one unless a test gives another (the stand-in Mac's
    // real runner).
    std::shared_ptr<ProcessRunner> runner = fakeRunner;
    std::shared_ptr<FakeModelClock> clock = std::make_shared<FakeModelClock>();
    std::shared_ptr<FakeAdminScriptRunner> admin = std::make_shared<FakeAdminScriptRunner>();
    std::shared_ptr<FakeMacFacts> macFacts = std::make_shared<FakeMacFacts>();
    std::shared_ptr<FakeAppUpdater> appUpdater = std::make_shared<FakeAppUpdater>();
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeMailComposer> mailComposer = std::make_shared<FakeMailComposer>();
    std::shared_ptr<FakeFileRevealer> fileRevealer = std::make_shared<FakeFileRevealer>();
    std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
    // A real downloader in place of the fake, for the tests that fetch from a loopback server.
    std::shared_ptr<Downloader> realDownloader;
    std::shared_ptr<FakeAppBundle> bundle = std::make_shared<FakeAppBundle>();
    std::shared_ptr<FakeTerminalOpener> terminalOpener = std::make_shared<FakeTerminalOpener>();
    // The person's runtime folder; none sends terminal scripts to the support folder.
    std::optional<std::filesystem::path> runtimeFolder;
    std::filesystem::path bootItemFile;
    std::string userName = "pat";
    // The tool downloads the model fetches: by default none, as if the pinned tools were in.
    std::function<std::vector<ToolDownload>(const std::map<std::string, std::string>&)>
        outdatedTools = [](const std::map<std::string, std::string>&) {
            return std::vector<ToolDownload>();
        };
    // The relay's health look; empty for the real one.
    std::function<HttpResponse(const HttpRequest&)> healthGet;
    // The registry's anonymous answers; empty for the real request.
    RegistryAccess::Get registryGet;
    // The model runs for one of the app's tool modes.
    bool toolMode = false;

    Paths paths() const { return home.paths(); }
    AppEnvironment environment() const;

    // Makes the model (the previous one, if any, goes first) and lets its first look run.
    AppModel& make(bool settleFirstLook = true);
    AppModel& model() { return *model_; }
    // Destroys the model and lets whatever still awaited work end.
    void drop();

    // Puts an executable colima into the tools folder: the look only runs once the tools are in.
    void installTools() const;
    // Makes a signed release current and puts its compose file in place, as setup leaves them.
    void installRelease(const nlohmann::json& payload = ReleasePayload::stack()) const;
    // Writes the start-at-boot item's file, as the install script would.
    void writeBootItem() const;
    // The lines of app.log without their time stamps.
    std::vector<std::string> appLog() const;

private:
    std::unique_ptr<AppModel> model_;
};

} // namespace vesk::test
