// Wiping Vesk's Linux from the app: the wipe window's phase and choices, the backup into Documents
// before a wipe, the wipe under the change lock, starting again afterwards (bringing the kept
// copy back or not), and deleting a kept copy.
#include "app/model/AppModel.h"

#include "app/model/OperationUpdater.h"
#include "core/data/KeptData.h"
#include "core/data/LinuxWipe.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>

namespace vesk {

namespace {

constexpr const char* savingBackupBusy = "Saving a backup of Vesk";
constexpr const char* backupFailedNote = "The backup could not be saved: ";
constexpr const char* backupFailedLine = "The backup before wiping could not be saved: ";
constexpr const char* backupSavedLine = "Saved a backup before wiping Vesk's Linux: ";
constexpr const char* confirmedLine = "Wipe Vesk's Linux: confirmed";
constexpr const char* holdSentence =
    "Vesk for Mac is in the middle of another change to Vesk, so nothing was wiped. Wait a "
    "minute, then press Wipe again.";
constexpr const char* broughtBackLine = "Brought back the Vesk kept at ";
constexpr const char* deletedLine = "Deleted the kept copy of Vesk's data at ";
constexpr const char* notDeleted = "The copy could not be deleted: ";

// How long wipeLinux lets takeLockOrNil wait for the change lock before it gives up with
// holdSentence.
constexpr double wipeLockTimeout = 120;

// Takes the first Documents location Qt names. When Qt names none, or an empty one, it falls back
// to Documents under the home folder from Paths.
std::filesystem::path documentsFolder(const Paths& paths) {
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    if (!folders.isEmpty() && !folders.first().isEmpty()) {
        return std::filesystem::path(folders.first().toStdString());
    }
    return paths.home() / "Documents";
}

} // namespace

// Puts the window back to its first page with keeping the data chosen. While an operation runs it
// changes nothing, so a running wipe keeps its phase and progress. bringBack_ is not reset here
// because wipeLinux sets it from the wipe's report.
void AppModel::prepareWipe() {
    if (busy_) {
        return;
    }
    set(wipePhase_, WipePhase::confirm(), &AppModel::wipePhaseChanged);
    set(wipeDoing_, std::optional<LinuxWipe::Part>(), &AppModel::wipeDoingChanged);
    set(wipeSaying_, std::optional<std::string>(), &AppModel::wipeSayingChanged);
    set(keepData_, true, &AppModel::keepDataChanged);
    set(backupNote_, std::optional<std::string>(), &AppModel::backupNoteChanged);
    set(backupSaved_, false, &AppModel::backupSavedChanged);
}

// wipeLinux reads this choice once it holds the change lock, so a later change does not reach a
// wipe already running.
void AppModel::chooseKeepData(bool keep) { set(keepData_, keep, &AppModel::keepDataChanged); }

// wipeLinux presets this to whether a copy was kept; startAfterWipe reads it once, before setup
// begins.
void AppModel::chooseBringBack(bool bring) { set(bringBack_, bring, &AppModel::bringBackChanged); }

// Runs the backup on a worker inside operation(), then turns the result into a note for the window
// and a line in the app's log. backupSaved_ turns true only when a folder came back.
QCoro::Task<> AppModel::saveBackupBeforeWipe() {
    if (busy_ || settingUp_) {
        co_return;
    }
    set(backupNote_, std::optional<std::string>(), &AppModel::backupNoteChanged);
    // Starts out as a failure: when the body returns early for want of the lock, this sentence
    // ends up in the note and the log.
    std::pair<std::optional<std::filesystem::path>, std::string> saved{std::nullopt,
                                                                       anotherChange};
    const std::filesystem::path documents = documentsFolder(env_.paths);
    // `saved` is captured by reference. It lives in this coroutine's frame, which stays in place
    // while the operation is awaited.
    auto body = [this, &saved, documents](bool locked) -> QCoro::Task<> {
        // The backup runs commands in the stack, which only the holder of the change lock may.
        if (!locked) {
            co_return;
        }
        // The worker gets its own copies of what it needs instead of `this`, so it reads no model
        // member off the main thread.
        auto backupWork = [paths = env_.paths, runner = env_.runner, clock = env_.clock,
                           log = appLog(), call = updaterCalls_.backup, documents] {
            // A backup call set in updaterCalls_ takes the place of the real updater; otherwise an
            // updater is made here, on the worker, for this one call.
            LinuxWipe::MakeBackup make = [&](const std::string& level) {
                StackUpdater::BackupResult result =
                    call ? call(level)
                         : operationUpdater(paths, *runner, clock->blocking(), log).backup(level);
                return std::make_pair(result.location, result.problem);
            };
            return LinuxWipe::saveBackup(make, documents, clock->now());
        };
        saved = co_await runOff(std::move(backupWork));
    };
    QCoro::Task<bool> ran = operation(savingBackupBusy, std::move(body), false);
    if (!co_await std::move(ran)) {
        co_return;
    }
    // An absent folder means failure, and the sentence then holds the reason.
    const auto& [folder, sentence] = saved;
    if (!folder) {
        set(backupNote_, std::optional<std::string>(backupFailedNote + sentence),
            &AppModel::backupNoteChanged);
        append(backupFailedLine + sentence, env_.paths.appLog());
        co_return;
    }
    set(backupSaved_, true, &AppModel::backupSavedChanged);
    set(backupNote_,
        std::optional<std::string>("Saved in Documents, in \"" + folder->filename().string() +
                                   "\": a copy of Vesk's database, with a note of how to put it "
                                   "back."),
        &AppModel::backupNoteChanged);
    append(backupSavedLine + folder->string(), env_.paths.appLog());
    if (env_.fileRevealer) {
        env_.fileRevealer->reveal(*folder);
    }
}

// Builds the callback the wipe calls from its worker. Each report is posted to the main thread,
// where the model's properties may be changed.
LinuxWipe::Progress AppModel::wipeProgress() {
    QPointer<AppModel> model(this);
    return [model](LinuxWipe::Part part, const std::string& text) {
        // The application object is the target because the model may be gone by the time the
        // worker reports.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, part, text] {
                // Tested when the posted call runs, not when it was posted, so a report that
                // arrives after the model's end is dropped.
                if (model) {
                    model->set(model->wipeDoing_, std::optional<LinuxWipe::Part>(part),
                               &AppModel::wipeDoingChanged);
                    model->set(model->wipeSaying_, std::optional<std::string>(text),
                               &AppModel::wipeSayingChanged);
                }
            },
            Qt::QueuedConnection);
    };
}

// Takes the change lock, runs the wipe on a worker, then brings the model's fields in line with
// the report. busy_ is set before the first wait, so a second call made meanwhile returns at once.
// Both ways out clear busy_ and end in the finished phase.
QCoro::Task<> AppModel::wipeLinux() {
    if (busy_ || settingUp_) {
        co_return;
    }
    const Paths paths = env_.paths;
    set(busy_, std::optional<std::string>(wipeBusy), &AppModel::busyChanged);
    set(wipePhase_, WipePhase::wiping(), &AppModel::wipePhaseChanged);
    set(wipeDoing_, std::optional<LinuxWipe::Part>(), &AppModel::wipeDoingChanged);
    append(confirmedLine, paths.appLog());

    QCoro::Task<std::unique_ptr<FileLock>> waiting =
        takeLockOrNil(paths.lockFile(), wipeLockTimeout);
    std::unique_ptr<FileLock> lock = co_await std::move(waiting);
    // A refusal is reported as a wipe with one failed line, so the window shows it through the
    // same finished phase.
    if (!lock) {
        LinuxWipe::Report refused;
        refused.lines.emplace_back(LinuxWipe::Part::hold, LinuxWipe::Outcome::failed(holdSentence));
        set(busy_, std::optional<std::string>(), &AppModel::busyChanged);
        set(wipePhase_, WipePhase::finished(std::move(refused)), &AppModel::wipePhaseChanged);
        co_return;
    }

    // Turned into text here, on the main thread, so the worker never touches release_. It stays
    // absent when no release is loaded.
    std::optional<std::string> releaseVersion;
    if (release_) {
        releaseVersion = std::to_string(release_->version);
    }
    auto wipeWork = [paths, runner = env_.runner, log = appLog(), progress = wipeProgress(),
                     keep = keepData_, releaseVersion, clock = env_.clock] {
        // The flow's waits run on the model's clock.
        return LinuxWipe(paths).run(*runner, log, progress, keep, releaseVersion, clock->now(),
                                    DataFlowSettings{&clock->blocking(), {}, {}});
    };
    LinuxWipe::Report report = co_await runOff(std::move(wipeWork));
    // The lock is held until the worker has returned, and let go before the model is brought up to
    // date and refreshed.
    lock->unlock();
    lock.reset();

    // With nothing removed, the steps, the repair and the snapshot still describe a machine that
    // exists, so only the desired state is loaded again.
    if (report.nothingRemoved()) {
        set(desired_, DesiredState::load(paths), &AppModel::desiredChanged);
    } else {
        set(bringBack_, report.kept.has_value(), &AppModel::bringBackChanged);
        set(desired_, DesiredState::load(paths), &AppModel::desiredChanged);
        // The Linux machine is gone: nothing the model knew about it holds any more.
        steps_.clear();
        if (bootItem_ == BootItem::State::on) {
            // The start-at-boot item lives on the Mac and outlives the wipe.
            steps_[SetupStep::boot] = StepState::done(BootItem::words(BootItem::State::on));
        }
        // steps_ was changed in place rather than through set(), so its signal has to be sent by
        // hand.
        Q_EMIT stepsChanged();
        set(repair_, Repair::nothing(), &AppModel::repairChanged);
        set(leftover_, std::optional<Leftover::Found>(), &AppModel::leftoverChanged);
        set(firstRun_, FirstRunState::unknown(), &AppModel::firstRunChanged);
        set(givenUp_, std::vector<std::string>(), &AppModel::givenUpChanged);
        watchdog_ = Watchdog();
        set(snapshot_, Snapshot{}, &AppModel::snapshotChanged);
    }
    set(wipeDoing_, std::optional<LinuxWipe::Part>(), &AppModel::wipeDoingChanged);
    set(busy_, std::optional<std::string>(), &AppModel::busyChanged);
    set(wipePhase_, WipePhase::finished(std::move(report)), &AppModel::wipePhaseChanged);
    // The report has been moved into the phase by now and must not be read here. busy_ is already
    // cleared, so the refresh sees an idle model.
    co_await refresh();
}

// Runs setup again after a wipe, with or without the kept copy. restoreFrom_ has to be set before
// setUp(), since the copy is brought back while the stack starts. A setup that does not finish
// leaves both restoreFrom_ and wipedAt as they are.
QCoro::Task<> AppModel::startAfterWipe() {
    const Paths paths = env_.paths;
    restoreFrom_ = bringBack_ ? KeptData(paths).waiting() : std::nullopt;
    co_await setUp();
    if (!desired_.setupDone) {
        // The copy and the wipe's time stay, so the next start comes back here.
        co_return;
    }
    if (restoreFrom_) {
        // Only a copy the stack start brought back (and so marked) is done with; one that was
        // not brought back stays waiting in kept-data.
        std::optional<KeptData::Manifest> manifest = KeptData::readManifest(restoreFrom_->folder);
        // The manifest is read again because the mark is made during setUp(). A manifest that
        // cannot be had counts as not brought back, and restoreFrom_ then stays set.
        if (manifest && manifest->restoredAt) {
            append(broughtBackLine + restoreFrom_->folder.string(), paths.appLog());
            restoreFrom_.reset();
        }
    }
    // Clearing wipedAt is what ends the state after a wipe, so it happens only once setupDone is
    // true, whether or not a copy came back.
    DesiredState done = desired_;
    done.wipedAt.reset();
    saveDesired(done);
    if (setupAPIMissing_) {
        co_await openVeskPages();
    }
}

// A failed deletion becomes a sentence in keptProblem_ instead of an exception. A successful one
// clears the sentence of an earlier failure and is logged.
void AppModel::deleteKept(const KeptData::Copy& copy) {
    std::optional<std::string> problem;
    try {
        KeptData(env_.paths).deleteCopy(copy.folder);
    } catch (const std::exception& error) {
        problem = notDeleted + std::string(error.what());
    }
    set(keptProblem_, problem, &AppModel::keptProblemChanged);
    if (!problem) {
        append(deletedLine + copy.folder.string(), env_.paths.appLog());
    }
}

} // namespace vesk
