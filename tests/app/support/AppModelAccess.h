/*
 * Wraps a reference to an AppModel and forwards each call to its private members, which compiles
 * only while AppModel grants this class access. Tests first put the model into a state with the
 * setters, then replace the operations that would reach outside, and then run a private step and
 * look at the model. Most setters go through the model's set with the matching change signal; a
 * few assign the field directly and announce nothing. The wrapper holds no state of its own, so
 * several of them on one model see the same thing.
 */
#pragma once

#include "app/model/AppModel.h"

// The tests' way into the model: they put its fields into the state a case needs (through the
// model's own equality-guarded set, so signals behave as in the app) and reach its private steps.
namespace vesk {

class AppModelAccess {
public:
    // Keeps a reference and takes no ownership, so the model must outlive this object.
    explicit AppModelAccess(AppModel& model) : model_(model) {}

    // As with the other optional setters here, std::nullopt clears the field, and setting a value
    // it already has gives no signal.
    void busy(std::optional<std::string> words) {
        model_.set(model_.busy_, std::move(words), &AppModel::busyChanged);
    }
    void desired(DesiredState state) {
        model_.set(model_.desired_, std::move(state), &AppModel::desiredChanged);
    }
    void snapshot(Snapshot seen) {
        model_.set(model_.snapshot_, std::move(seen), &AppModel::snapshotChanged);
    }
    void machineStatus(Machine::Status status) {
        model_.set(model_.machineStatus_, std::move(status), &AppModel::machineStatusChanged);
    }
    void repair(Repair repair) { model_.set(model_.repair_, std::move(repair), &AppModel::repairChanged); }
    void setup(std::optional<SetupState> state) {
        model_.set(model_.setup_, std::move(state), &AppModel::setupChanged);
    }
    void setupAPIMissing(bool missing) {
        model_.set(model_.setupAPIMissing_, missing, &AppModel::setupAPIMissingChanged);
    }
    void firstRun(FirstRunState state) {
        model_.set(model_.firstRun_, std::move(state), &AppModel::firstRunChanged);
    }
    void accounts(AIAccounts accounts) {
        model_.set(model_.accounts_, accounts, &AppModel::accountsChanged);
    }
    void relayAddress(std::optional<std::string> address) {
        model_.set(model_.relayAddress_, std::move(address), &AppModel::relayAddressChanged);
    }
    void bootItem(BootItem::State state) {
        model_.set(model_.bootItem_, state, &AppModel::bootItemChanged);
    }
    // Goes through the model's own setStep and not through set, so whatever that method does
    // besides storing the state happens here too.
    void step(SetupStep step, StepState state) { model_.setStep(step, state); }
    // Assigned directly, so no change signal is sent. Code that waits for a signal will not notice
    // the new code.
    void setupCode(std::optional<std::string> code) { model_.setupCode_ = std::move(code); }
    void setupWorking(std::optional<std::string> word) {
        model_.set(model_.setupWorking_, std::move(word), &AppModel::setupWorkingChanged);
    }
    // No value and an empty map are different states, and going from one to the other counts as a
    // change.
    void waitingYou(std::optional<std::map<std::string, std::string>> answers) {
        model_.set(model_.waitingYou_, std::move(answers), &AppModel::waitingYouChanged);
    }
    void nameWait(std::optional<NameWait> wait) {
        model_.set(model_.nameWait_, std::move(wait), &AppModel::nameWaitChanged);
    }

    // This and lastLook are plain assignments without a signal; they set the counter and the time
    // that the model's next step will start from.
    void looks(std::int64_t count) { model_.looks_ = count; }
    void lastLook(std::optional<double> at) { model_.lastLook_ = at; }

    void checks(std::vector<CheckResult> lines) {
        model_.set(model_.checks_, std::move(lines), &AppModel::checksChanged);
    }
    // Runs the model's own step on the state as it is now, so set the lines with checks()
    // beforehand.
    void summariseChecks() { model_.summariseChecks(); }
    // Sets the flag directly and silently. Nothing resets it here, so a test that holds it must
    // also let it go.
    void settingUp(bool held) { model_.settingUp_ = held; }
    // Hands out the model's own object and not a copy, so changes to it act on the model.
    Watchdog& watchdog() { return model_.watchdog_; }
    // Puts `operation` in place of the step's own operation in setup runs.
    void standIn(SetupStep step, std::function<QCoro::Task<>()> operation) {
        // A second function for the same step replaces the first. The model keeps the function, so
        // whatever it captures by reference must live as long as it can still be called.
        model_.stepStandIns_[step] = std::move(operation);
    }
    void updater(std::function<StackUpdater::Outcome(bool running)> check) {
        model_.updaterStandIn_ = std::move(check);
    }
    // Puts the test's stack updater calls in place of the operations' own.
    void updaterCalls(std::function<StackUpdater::Outcome()> goBack,
                      std::function<std::optional<std::string>(bool)> applyOwn,
                      std::function<StackUpdater::BackupResult(const std::string&)> backup) {
        // The three functions are filled in by position, so their order must match the fields of
        // updaterCalls_. All are replaced at once: a call meant to change one has to pass the
        // other two again.
        model_.updaterCalls_ = {std::move(goBack), std::move(applyOwn), std::move(backup)};
    }
    void facts(std::optional<HostFacts> facts) {
        model_.set(model_.facts_, std::move(facts), &AppModel::factsChanged);
    }
    // This and the three calls below pass on the model's own task without awaiting it. The caller
    // must wait for the task to finish before checking its results.
    QCoro::Task<StackRelease> setUpRelease() { return model_.setUpRelease(); }
    QCoro::Task<> installTools() { return model_.installTools(); }
    QCoro::Task<> makeMachine() { return model_.makeMachine(); }
    QCoro::Task<> installBootDaemon() { return model_.installBootDaemon(); }
    void leftover(std::optional<Leftover::Found> found) {
        model_.set(model_.leftover_, std::move(found), &AppModel::leftoverChanged);
    }
    // With only a phase given, the part and the words are cleared. Three signals can follow in
    // this order, so a slot called directly by the first one still sees the old part and words.
    void wipe(AppModel::WipePhase phase, std::optional<LinuxWipe::Part> doing = std::nullopt,
              std::optional<std::string> saying = std::nullopt) {
        model_.set(model_.wipePhase_, std::move(phase), &AppModel::wipePhaseChanged);
        model_.set(model_.wipeDoing_, doing, &AppModel::wipeDoingChanged);
        model_.set(model_.wipeSaying_, std::move(saying), &AppModel::wipeSayingChanged);
    }
    // Sets all four notes together; there is no way to leave one as it was, since std::nullopt
    // clears it.
    void notes(std::optional<std::string> kept, std::optional<std::string> leftover,
               std::optional<std::string> terminal, std::optional<std::string> support) {
        model_.set(model_.keptProblem_, std::move(kept), &AppModel::keptProblemChanged);
        model_.set(model_.leftoverProblem_, std::move(leftover), &AppModel::leftoverProblemChanged);
        model_.set(model_.terminalNote_, std::move(terminal), &AppModel::terminalNoteChanged);
        model_.set(model_.supportNote_, std::move(support), &AppModel::supportNoteChanged);
    }
    // The note is set before the flag, so a slot called directly by the note's signal still sees
    // the old flag.
    void backupNote(std::optional<std::string> note, bool saved) {
        model_.set(model_.backupNote_, std::move(note), &AppModel::backupNoteChanged);
        model_.set(model_.backupSaved_, saved, &AppModel::backupSavedChanged);
    }
    void lastError(std::optional<std::string> words) {
        model_.set(model_.lastError_, std::move(words), &AppModel::lastErrorChanged);
    }
    void release(std::optional<StackRelease> current) {
        model_.set(model_.release_, std::move(current), &AppModel::releaseChanged);
    }
    QCoro::Task<bool> startDatabase() { return model_.startDatabase(); }
    SetupError startFailed(const StartFailure& failure) { return model_.startFailed(failure); }
    Stack::Run pullRunner() { return model_.pullRunner(); }
    // Static because the model's function needs no instance, so the probe can be tested with just
    // a get function and no AppModel.
    static std::function<bool()> publicImagesProbe(RegistryAccess::Get get) {
        return AppModel::publicImagesProbe(std::move(get));
    }
    Log bringBackProgress() { return model_.bringBackProgress(); }
    // The first argument is fixed to true, so tests through here vary only the lock.
    QCoro::Task<> startStack(bool locked) { return model_.startStack(true, locked); }
    // Assigned directly, without a signal.
    void restoreFrom(std::optional<KeptData::Copy> copy) { model_.restoreFrom_ = std::move(copy); }
    void registryNeeded(bool needed) {
        model_.set(model_.registryNeeded_, needed, &AppModel::registryNeededChanged);
    }
    // Ends the model's pauses early, as the clock does for a pause that is cancelled.
    void cancelPauses() { model_.env_.clock->cancel(model_.alive_.get()); }
    LinuxWipe::Progress wipeProgress() { return model_.wipeProgress(); }
    // Being a template with a deduced return type, it has to be defined in the header. The work is
    // moved on, so a callable that cannot be copied is not copied here.
    template <typename Work>
    auto runOff(Work work) {
        return model_.runOff(std::move(work));
    }
    // Sets both messages, so a missing notice clears the old one. Use setupProblem() to change the
    // problem and leave the notice alone.
    void setupMessage(std::optional<std::string> problem, std::optional<std::string> notice) {
        model_.set(model_.setupProblem_, std::move(problem), &AppModel::setupProblemChanged);
        model_.set(model_.setupNotice_, std::move(notice), &AppModel::setupNoticeChanged);
    }

    void updateStatus(UpdateStatus status) {
        model_.set(model_.updateStatus_, std::move(status), &AppModel::updateStatusChanged);
    }

    void setupProblem(std::optional<std::string> words) {
        model_.set(model_.setupProblem_, std::move(words), &AppModel::setupProblemChanged);
    }

private:
    AppModel& model_;
};

} // namespace vesk
