// The machine's size, what this computer is used for, the FileVault choice and the stop before
// quitting.
#include "app/model/AppModel.h"

namespace vesk {

namespace {

// How often the stop before quitting looks whether the running operation has ended.
constexpr double quitWaitPause = 0.2;

} // namespace

void AppModel::chooseKind(ComputerKind kind) {
    DesiredState desired = desired_;
    desired.computerKind = kind;
    saveDesired(desired);
    const MachineSize size = room(kind).recommended;
    set(size_, size, &AppModel::sizeChanged);
    append("Room for Vesk: " + std::string(rawValue(kind)) + ", " + std::to_string(size.cpus) +
               " processors, " + std::to_string(size.memoryGiB) + " GB memory, " +
               std::to_string(size.diskGiB) + " GB storage",
           env_.paths.appLog());
}

void AppModel::setRoom(std::optional<std::int64_t> cpus, std::optional<std::int64_t> memoryGiB,
                       std::optional<std::int64_t> diskGiB) {
    const RoomForVesk plan = room(kind());
    set(size_,
        plan.fitted(cpus.value_or(size_.cpus), memoryGiB.value_or(size_.memoryGiB),
                    diskGiB.value_or(size_.diskGiB)),
        &AppModel::sizeChanged);
}

void AppModel::chooseFileVault(FileVaultChoice choice) {
    DesiredState desired = desired_;
    desired.fileVault = choice;
    saveDesired(desired);
    append(choice.chosenLogLine(), env_.paths.appLog());
}

std::optional<FileVaultChoice> AppModel::fileVaultNow() const {
    return facts_ ? FileVaultChoice::now(facts_->fileVaultOn) : std::nullopt;
}

bool AppModel::fileVaultNeedsChange() const {
    return facts_ && FileVaultChoice::needsChange(desired_.fileVault, facts_->fileVaultOn);
}

QCoro::Task<> AppModel::stopForQuit() {
    if (!desired_.setupDone) {
        co_return;
    }
    // One quit stops Vesk once: a request while it stops waits for that stop to end.
    if (quitStopping_) {
        while (quitStopping_) {
            co_await pause(quitWaitPause);
        }
        co_return;
    }
    quitStopping_ = true;
    // A stop pressed now would be refused while another operation runs, and the app would quit
    // in the middle of it: its end is awaited first.
    while (busy_ || settingUp_) {
        co_await pause(quitWaitPause);
    }
    // What ran may have removed Vesk (a wipe): then there is nothing left to stop or to start
    // again at the next launch.
    if (!desired_.setupDone) {
        quitStopping_ = false;
        co_return;
    }
    // From here to the stop's own test of the busy words nothing waits, so no other operation
    // slips in between.
    append("Quit Vesk for Mac: stopping Vesk first, as the person confirmed", env_.paths.appLog());
    DesiredState desired = desired_;
    desired.want = DesiredState::Want::stopped;
    desired.stoppedByQuit = true;
    saveDesired(desired);
    co_await stop();
    quitStopping_ = false;
}

} // namespace vesk
