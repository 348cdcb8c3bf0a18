#pragma once

#include "app/model/AppModel.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vesk::test {

// A runner over the scripted one that notes what state.json wished for when each command ran,
// and can hold commands whose line contains `holdText` until released.
class WatchingRunner final : public ProcessRunner {
public:
    WatchingRunner(std::shared_ptr<FakeRunner> fake, Paths paths)
        : fake_(std::move(fake)), paths_(std::move(paths)) {}

    CommandResult run(const Command& command) override {
        std::string want = "none";
        if (std::optional<DesiredState> stored = readState()) {
            want = stored->want == DesiredState::Want::running ? "running" : "stopped";
        }
        {
            std::unique_lock<std::mutex> guard(lock_);
            wants_.emplace_back(command.description(), want);
            if (!holdText_.empty() && command.description().find(holdText_) != std::string::npos) {
                holding_ = true;
                changed_.notify_all();
                changed_.wait(guard, [this] { return released_; });
                holding_ = false;
            }
        }
        return fake_->run(command);
    }

    void hold(std::string text) {
        std::lock_guard<std::mutex> guard(lock_);
        holdText_ = std::move(text);
        released_ = false;
    }
    bool holding() {
        std::lock_guard<std::mutex> guard(lock_);
        return holding_;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // What state.json wished for when each command containing `text` ran.
    std::vector<std::string> wantsAt(const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> wants;
        for (const auto& [line, want] : wants_) {
            if (line.find(text) != std::string::npos) {
                wants.push_back(want);
            }
        }
        return wants;
    }

private:
    std::optional<DesiredState> readState() const {
        std::ifstream in(paths_.support() / "state.json");
        if (!in) {
            return std::nullopt;
        }
        return DesiredState::load(paths_);
    }

    std::shared_ptr<FakeRunner> fake_;
    Paths paths_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> wants_;
    std::string holdText_;
    bool released_ = false;
    bool holding_ = false;
};

// A model on the scripted runner with the tools in place (so each look runs), setup as given and
// Vesk wanted as given; the first look is out of the way and the log starts empty.
struct OperationWorld {
    ModelWorld world;
    std::shared_ptr<WatchingRunner> watching;

    explicit OperationWorld(bool setupDone = false,
                            DesiredState::Want want = DesiredState::Want::stopped) {
        watching = std::make_shared<WatchingRunner>(world.fakeRunner, world.paths());
        world.runner = watching;
        world.installTools();
        DesiredState desired;
        desired.setupDone = setupDone;
        desired.want = want;
        desired.save(world.paths());
    }

    AppModel& make() {
        AppModel& model = world.make();
        std::filesystem::remove(world.paths().appLog());
        return model;
    }

    std::vector<std::string> log() const { return world.appLog(); }
    FakeRunner& runner() { return *world.fakeRunner; }
    std::string bytes(const std::filesystem::path& file) const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

inline bool mentions(const Command& command, const char* text) {
    return command.description().find(text) != std::string::npos;
}

} // namespace vesk::test
