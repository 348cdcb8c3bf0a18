// The check step: this computer's facts, the checks judged from them, and the room the Linux
// machine may take.
#include "app/model/AppModel.h"

#include "core/platform/HostProbe.h"

#include <algorithm>

namespace vesk {

// Reads the facts away from the model, then stores facts, checks and size in turn. The summary
// comes last because it judges checks_, not the facts just read.
QCoro::Task<> AppModel::runChecks() {
    setStep(SetupStep::check, StepState::running(checkingWords));
    std::shared_ptr<MacFactsReader> reader = env_.macFacts;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    // Without a reader the checks judge a default HostFacts. The captured shared pointers keep the
    // reader and runner alive for as long as the work runs.
    auto readWork = [reader, runner] { return reader ? reader->read(*runner) : HostFacts{}; };
    HostFacts read = co_await runOff(std::move(readWork));
    set(facts_, std::optional<HostFacts>(read), &AppModel::factsChanged);
    set(checks_, HostCheck::run(read), &AppModel::checksChanged);
    // A stored size wins: the recommendation fills size_ only while none is stored.
    if (!desired_.size) {
        set(size_, room(kind(), read).recommended, &AppModel::sizeChanged);
    }
    summariseChecks();
}

// The same reading as runChecks, but the step is not shown as running and size_ is left alone.
QCoro::Task<> AppModel::refreshChecks() {
    auto current = steps_.find(SetupStep::check);
    // A check already under way will store facts of its own, so a second reading beside it is not
    // begun.
    if (current != steps_.end() && current->second.which == StepState::Case::running) {
        co_return;
    }
    std::shared_ptr<MacFactsReader> reader = env_.macFacts;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    auto readWork = [reader, runner] { return reader ? reader->read(*runner) : HostFacts{}; };
    HostFacts read = co_await runOff(std::move(readWork));
    set(facts_, std::optional<HostFacts>(read), &AppModel::factsChanged);
    set(checks_, HostCheck::run(read), &AppModel::checksChanged);
    // A check step that has no state yet is not given one by a mere refresh.
    if (steps_.contains(SetupStep::check)) {
        summariseChecks();
    }
}

// A check that stops setup outranks warnings, so it is asked about first. With two warnings and
// nothing that stops setup, the step reads "Ready, with 2 things worth changing"; with one, "1
// thing".
void AppModel::summariseChecks() {
    auto warnings = std::count_if(checks_.begin(), checks_.end(), [](const CheckResult& check) {
        return check.level == CheckResult::Level::warn;
    });
    if (!HostCheck::canContinue(checks_)) {
        setStep(SetupStep::check, StepState::failed(cannotRunWords));
    } else if (warnings > 0) {
        setStep(SetupStep::check,
                StepState::warning("Ready, with " + std::to_string(warnings) + " " +
                                   (warnings == 1 ? "thing" : "things") + " worth changing"));
    } else {
        setStep(SetupStep::check, StepState::done(readyWords));
    }
}

// A stored choice beats the guess. The guess is shared for a laptop or a computer with a battery;
// an unknown isLaptop counts as no, and without facts the answer is dedicated.
ComputerKind AppModel::kind() const {
    if (desired_.computerKind) {
        return *desired_.computerKind;
    }
    if (facts_ && (facts_->isLaptop.value_or(false) || facts_->sleep.hasBattery)) {
        return ComputerKind::shared;
    }
    return ComputerKind::dedicated;
}

// Facts passed in go before facts_, so a caller can plan with a reading of its own. With neither,
// the memory and processor count are probed here.
RoomForVesk AppModel::room(ComputerKind kind, const std::optional<HostFacts>& given) const {
    const std::optional<HostFacts>& facts = given ? given : facts_;
    std::optional<std::int64_t> madeDisk;
    // Before setup the stored size may be only a plan: the disk of a machine counts as made only
    // when the machine is there. Once set up, the stored size is the machine's.
    bool machineMade = desired_.setupDone || Machine(env_.paths, thisMac()).exists();
    if (machineMade && desired_.size) {
        madeDisk = desired_.size->diskGiB;
    }
    if (facts) {
        return RoomForVesk::plan(kind, facts->memoryBytes, facts->cpuCount, facts->freeDiskBytes,
                                 madeDisk);
    }
    // A probe without an answer counts as 0, and so does the free disk, which is not probed on
    // this path.
    return RoomForVesk::plan(kind, HostProbe::physicalMemory().value_or(0),
                             HostProbe::processorCount().value_or(0), 0, madeDisk);
}

} // namespace vesk
