// An earlier install's data found in the Linux machine (keep it, or start fresh), and the small
// pieces the stack start hands to the core: its pull runner, the public-images probe, the
// bring-back progress and the error of a failed start.
#include "app/model/AppModel.h"

#include "core/data/Leftover.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace vesk {

namespace {

constexpr const char* keepingWords = "Opening the Vesk that was on this Mac";
constexpr const char* freshWords = "Saving a copy of the earlier Vesk, then removing it";
constexpr const char* keepFailed =
    "The earlier Vesk's database could not be opened. Press Start fresh to begin with a new Vesk, "
    "or Send this to support.";
constexpr const char* freshFailed =
    "The earlier Vesk could not be removed. Press Start fresh again, or Send this to support.";
constexpr const char* pullDatabaseTitle = "Downloading the database";
constexpr const char* removeStackTitle = "Removing the earlier Vesk";
constexpr const char* removeVolumesTitle = "Removing the earlier Vesk's volumes";
constexpr const char* pullTitle = "Downloading Vesk's containers";
constexpr const char* signOutTitle = "Signing out of GitHub's registry";
constexpr const char* startDatabaseTitle = "Starting the database";
constexpr const char* keptLine =
    "Keep my Vesk: the earlier database now takes this install's password";
constexpr const char* keepFailedLine = "Keep my Vesk: the earlier database could not be opened";
constexpr const char* savedLine = "Start fresh: the earlier database is saved at ";
constexpr const char* notSavedLine = "Start fresh: the earlier database could not be saved (";
constexpr const char* notStartedLine = "Vesk's containers did not start: ";
constexpr const char* backupLevel = "before-start-fresh";
constexpr const char* bringingBack = "Bringing back your Vesk. ";

// 24 checks with 5 seconds between them give the database about two minutes to get ready. The pull
// may take 1800 seconds, half an hour.
constexpr int databaseChecks = 24;
constexpr double databaseCheckPause = 5;
constexpr double databasePullTimeout = 1800;

} // namespace

QCoro::Task<> AppModel::keepLeftover() {
    co_await whileSettingUp(&AppModel::keepLeftoverBody);
}

QCoro::Task<> AppModel::startFresh() {
    co_await whileSettingUp(&AppModel::startFreshBody);
}

// Runs one answer to the leftover question and, if it returns true, the setup itself, all under a
// single settingUp_. The flag turns away a second press while the first is at work. A body that
// returns false has already shown its own failure, so setup is not run again.
QCoro::Task<> AppModel::whileSettingUp(QCoro::Task<bool> (AppModel::*body)()) {
    if (settingUp_) {
        co_return;
    }
    settingUp_ = true;
    try {
        if (co_await (this->*body)()) {
            co_await setUpBody();
        }
    } catch (const ModelGone&) {
        // Passed on without touching settingUp_: when the model is gone, its fields must not be
        // written.
        throw;
    } catch (...) {
        // The flag has to be lowered before the error leaves; left up, it would turn away every
        // later keepLeftover and startFresh.
        settingUp_ = false;
        throw;
    }
    settingUp_ = false;
}

// Fetches the database image, starts the database alone and gives it this install's password. True
// means the data is settled and whileSettingUp may go on with setup.
QCoro::Task<bool> AppModel::keepLeftoverBody() {
    const Paths paths = env_.paths;
    set(leftoverProblem_, std::optional<std::string>(), &AppModel::leftoverProblemChanged);
    setStep(SetupStep::stack, StepState::running(keepingWords));

    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    auto pullWork = [paths, runner, log] {
        // Whether it worked shows in the next steps; a database image already there will do.
        Supervisor(paths, *runner, log)
            .step(pullDatabaseTitle,
                  Stack(paths).compose({"pull", "--quiet", "postgres"}, std::nullopt,
                                       databasePullTimeout));
    };
    co_await runOff(std::move(pullWork));

    // Stays false unless the password command itself succeeds. A database that did not start, a
    // missing password and a command that could not be built all end in the same failure below.
    bool kept = false;
    if (co_await startDatabase()) {
        // The password travels on the command's input only, and this run is not a logged step:
        // neither the command nor its outcome goes to a log.
        std::optional<std::string> password = StackFiles::databasePassword(paths);
        std::optional<Command> command =
            password ? Leftover::setPassword(Stack(paths), *password) : std::nullopt;
        if (command) {
            CommandResult result = co_await runCommand(*command);
            kept = result.ok();
        }
    }
    // leftover_ is not cleared on this path, so the question still stands and Start fresh can be
    // chosen next.
    if (!kept) {
        set(leftoverProblem_, std::optional<std::string>(keepFailed),
            &AppModel::leftoverProblemChanged);
        setStep(SetupStep::stack, StepState::failed(keepFailed));
        append(keepFailedLine, paths.appLog());
        co_return false;
    }
    append(keptLine, paths.appLog());
    leftoverSettled();
    co_return true;
}

// The order matters: the backup needs a running database, so it comes before the removal, and the
// containers go before the volumes because Docker will not remove a volume that a container still
// uses.
QCoro::Task<bool> AppModel::startFreshBody() {
    const Paths paths = env_.paths;
    set(leftoverProblem_, std::optional<std::string>(), &AppModel::leftoverProblemChanged);
    setStep(SetupStep::stack, StepState::running(freshWords));

    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    const Stack stack(paths);
    auto pullWork = [paths, runner, log] {
        Supervisor(paths, *runner, log)
            .step(pullDatabaseTitle,
                  Stack(paths).compose({"pull", "--quiet", "postgres"}, std::nullopt,
                                       databasePullTimeout));
    };
    co_await runOff(std::move(pullWork));

    // A database that will not start means no backup is tried. A backup that fails is written to
    // the log, and neither case stops the removal.
    if (co_await startDatabase()) {
        auto backupWork = [paths, runner, log] {
            return Supervisor(paths, *runner, log).updater().backup(backupLevel);
        };
        StackUpdater::BackupResult backup = co_await runOff(std::move(backupWork));
        if (backup.location) {
            append(savedLine + backup.location->string(), paths.appLog());
        } else {
            append(notSavedLine + backup.problem + ")", paths.appLog());
        }
    }

    // The removal goes ahead without a backup: the person chose to start fresh.
    Command removeStack = Leftover::removeStack(stack);
    auto removeWork = [paths, runner, log, removeStack] {
        Supervisor(paths, *runner, log).step(removeStackTitle, removeStack);
    };
    // The outcome of this step is not looked at. Whether the earlier data is gone is judged from
    // the second volume listing alone.
    co_await runOff(std::move(removeWork));

    const Command listing = Leftover::listVolumes(stack);
    CommandResult first = co_await runCommand(listing);
    // Nothing is removed when the listing failed or when removeVolumes gives no command. Both
    // cases go on to the second listing, which decides.
    if (first.ok()) {
        if (std::optional<Command> removeVolumes =
                Leftover::removeVolumes(stack, Leftover::volumes(first.output))) {
            Command command = *removeVolumes;
            auto volumesWork = [paths, runner, log, command] {
                Supervisor(paths, *runner, log).step(removeVolumesTitle, command);
            };
            co_await runOff(std::move(volumesWork));
        }
    }
    // Only a listing that worked can tell that nothing is left: a Docker that did not answer
    // says nothing about the earlier data.
    CommandResult second = co_await runCommand(listing);
    // Any volume still listed counts as failure: leftover_ stays set and Start fresh can be
    // pressed again.
    if (!second.ok() || !Leftover::volumes(second.output).empty()) {
        set(leftoverProblem_, std::optional<std::string>(freshFailed),
            &AppModel::leftoverProblemChanged);
        setStep(SetupStep::stack, StepState::failed(freshFailed));
        co_return false;
    }

    leftoverSettled();
    co_return true;
}

// The shared ending of both answers. Besides settling the leftover question, startedStack also
// keeps startStack from unpacking a kept copy over this machine's data. The step goes back to
// waiting because setUpBody runs next.
void AppModel::leftoverSettled() {
    // Kept or removed, the earlier data is settled whether or not the file could be written: a
    // later start finds the password taken, or no volumes to ask about.
    DesiredState desired = desired_;
    desired.startedStack = true;
    saveDesired(desired);
    set(leftover_, std::optional<Leftover::Found>(), &AppModel::leftoverChanged);
    setStep(SetupStep::stack, StepState::waiting());
}

// Starts the database and asks until it says it is ready. A start command that fails gives false
// at once; a database that never gets ready gives false after the last check. Both callers take
// false as an answer, not as an error.
QCoro::Task<bool> AppModel::startDatabase() {
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    const Stack stack(paths);
    Command start = Leftover::startDatabase(stack);
    auto startWork = [paths, runner, log, start] {
        return Supervisor(paths, *runner, log).step(startDatabaseTitle, start);
    };
    CommandResult started = co_await runOff(std::move(startWork));
    if (!started.ok()) {
        co_return false;
    }
    const Command ready = Leftover::databaseReady(stack);
    // Asks before it waits, so a database that is already up costs no pause.
    for (int check = 0; check < databaseChecks; ++check) {
        CommandResult answer = co_await runCommand(ready);
        if (answer.ok()) {
            co_return true;
        }
        co_await pause(databaseCheckPause);
    }
    co_return false;
}

// Returns the error instead of throwing it, so that the throw stands in the caller and ends its
// flow there. The log gets the bare reason, the person the full message.
SetupError AppModel::startFailed(const StartFailure& failure) const {
    append(notStartedLine + failure.reason, env_.paths.appLog());
    return SetupError(failure.message());
}

// The runner works from copies, so it can be called from work that runs apart from the model. It
// builds a Supervisor for each command, which makes every one a titled step.
Stack::Run AppModel::pullRunner() const {
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    // Built the same way as the command that startStack passes to pullDroppingStaleSignIn. The
    // comparison below rests on the two being equal: a pull built differently would be run under
    // the sign-out title.
    const Command pull = Stack(paths).pull();
    return [paths, runner, log, pull](const Command& command) {
        // The pull runs nothing else but the registry sign-out.
        const char* stepTitle = command == pull ? pullTitle : signOutTitle;
        return Supervisor(paths, *runner, log).step(stepTitle, command);
    };
}

// Building the probe asks the registry nothing. The request is made when the probe is called, and
// get is moved in so that it lives as long as the probe.
std::function<bool()> AppModel::publicImagesProbe(RegistryAccess::Get get) {
    return [get = std::move(get)] {
        return RegistryAccess::isPublic("https://" + Stack::registry(), get);
    };
}

// The returned log is called from the restore's own work, where the model must not be touched. It
// therefore queues the change of step on the application's thread and returns without waiting for
// it.
Log AppModel::bringBackProgress() {
    QPointer<AppModel> model(this);
    return [model](const std::string& text) {
        // Put together before the call is queued, since text is a reference that may be gone by
        // the time the queued part runs.
        const std::string words = bringingBack + text;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, words] {
                // Looked at when the queued call runs, not when it was queued: the model may have
                // been destroyed in between, and QPointer is then null.
                if (model) {
                    model->setStep(SetupStep::stack, StepState::running(words));
                }
            },
            Qt::QueuedConnection);
    };
}

} // namespace vesk
