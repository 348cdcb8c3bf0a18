// The stack step of the setup run: the stack folder from the verified release, the check for an
// earlier install's data, the download, bringing a kept copy back after a wipe, the start and the
// wait for Vesk's page.
#include "app/model/AppModel.h"

#include "core/data/KeptData.h"
#include "core/data/Leftover.h"
#include "core/data/LinuxWipe.h"
#include "core/foundation/Files.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/releases/StackUpdater.h"
#include "core/setup/FirstRun.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"
#include "core/supervision/StartFailure.h"
#include "core/supervision/StartProgress.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr const char* downloadingWords =
    "Downloading Vesk's containers. The first time takes several minutes.";
constexpr const char* startingWords = "Starting Vesk's containers";
constexpr const char* foundLine = "Found an earlier install's Vesk in the Linux machine: ";
constexpr const char* keepOrFresh = " Keep it, or start fresh.";
// No flow of the app signs in to the registry, so the words offer what the person can do.
constexpr const char* signInNeeded = "GitHub would not hand over Vesk's containers. Press Try "
                                     "again; if it fails again, press Send this to support.";
constexpr const char* notDownloaded = "Vesk's containers could not be downloaded. Check that this "
                                      "Mac is online, then press Try again.";
constexpr const char* refusedLine =
    "Vesk's database refuses this install's password: an earlier install made it";
constexpr const char* notAnswered =
    "Vesk's page has not answered in 10 minutes. Press Try again. If it still does not answer, "
    "press Logs and send what it shows to whoever helps you with Vesk.";
constexpr const char* pageAt = "Vesk's page is at ";

// 120 looks with 5 seconds between them make 600 seconds, the 10 minutes that notAnswered names,
// with the time of the commands on top. Change the words together with these numbers.
constexpr int pageLooks = 120;
constexpr double lookWait = 5;
constexpr int workerLines = 30;
constexpr int postgresLines = 60;
constexpr int oneShotLines = 40;
// Every sixth look, so about 30 seconds of pauses lie between two readings of the postgres log.
constexpr int postgresEvery = 6;

// A snapshot that does not list core counts as not healthy, so the wait goes on.
bool coreHealthy(const Snapshot& snapshot) {
    auto core = std::find_if(snapshot.services.begin(), snapshot.services.end(),
                             [](const ServiceState& service) { return service.service == "core"; });
    return core != snapshot.services.end() && core->health == "healthy";
}

std::string notBroughtBack(const std::string& why, const std::string& folder) {
    return "Your Vesk could not be brought back (" + why + "). The kept copy is untouched in " +
           folder + ". Press Try again, or choose Start fresh.";
}

} // namespace

// Works from the files on disk to a page that answers, and leaves by throwing SetupError at the
// first step that fails. What was saved in desired_ on the way decides which steps a later try
// repeats. Only the bring-back of a kept copy depends on locked.
QCoro::Task<> AppModel::startStack(bool /*firstTime*/, bool locked) {
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();

    // The stored state is changed by copying desired_, altering the copy and saving it whole. The
    // wish to run is saved before the steps that can throw, so a failed start does not take it
    // back.
    DesiredState wanted = desired_;
    wanted.want = DesiredState::Want::running;
    saveDesired(wanted);

    StackRelease release = co_await setUpRelease();
    // The files must be in place before prepareStack and the first stack command below. The
    // release and paths are captured by value because the work runs apart from this coroutine.
    auto filesWork = [paths, release] {
        StackFiles::install(release.compose, paths, stackPort);
        StackFiles::ensureFreeInstall(paths);
        StackFiles::clearHeld(paths);
        // Only a guarded release gets a release.env. Mode 0600 lets its owner alone read and write
        // it.
        if (release.isGuarded()) {
            Files::writeAtomically(paths.releaseEnv(), StackUpdater::releaseEnv(release, paths),
                                   0600);
        }
    };
    co_await runOff(std::move(filesWork));
    // A guarded release also needs its stack file put together by the updater. A choice that is
    // not ok ends the start here, before anything is downloaded.
    if (release.isGuarded()) {
        auto prepareWork = [paths, runner, log, release] {
            return Supervisor(paths, *runner, log).updater().prepareStack(release);
        };
        StackChoice choice = co_await runOff(std::move(prepareWork));
        if (!choice.ok) {
            throw SetupError("Vesk's stack file could not be put together (" + choice.why +
                             "). Press Try again; if it fails again, press Logs.");
        }
    }

    const Stack stack(paths);
    CommandResult listing = co_await runCommand(Leftover::listVolumes(stack));
    const std::vector<std::string> names = Leftover::volumes(listing.output);
    // When a kept copy is waiting to be brought back, the question about an earlier install is not
    // asked. Otherwise decide weighs the two stored marks against the volume names, and a find
    // stops the start before the download, with leftover_ holding what the person has to settle.
    if (!restoreFrom_) {
        if (std::optional<Leftover::Found> found =
                Leftover::decide(desired_.setupDone, desired_.startedStack.value_or(false), names)) {
            set(leftover_, found, &AppModel::leftoverChanged);
            // Joined with commas for the log: two volumes "a" and "b" become "a, b".
            std::string joined;
            for (const std::string& name : names) {
                joined += (joined.empty() ? "" : ", ") + name;
            }
            append(foundLine + joined, paths.appLog());
            throw SetupError(found->why() + keepOrFresh);
        }
    }

    setStep(SetupStep::stack, StepState::running(downloadingWords));
    const Command pull = stack.pull();
    Stack::Run pullRun = pullRunner();
    // A registryGet set in the environment replaces the anonymous request. The probe is only built
    // here; the request is made if pullDroppingStaleSignIn calls it.
    std::function<bool()> probe = publicImagesProbe(
        env_.registryGet ? env_.registryGet : RegistryAccess::Get(RegistryAccess::anonymousGet));
    auto pullWork = [stack, pull, pullRun, probe, log] {
        return stack.pullDroppingStaleSignIn(pull, pullRun, probe, log);
    };
    Stack::PullResult pulled = co_await runOff(std::move(pullWork));
    // The updater's credential comes from the same registry sign-in, so it is read again once that
    // sign-in is dropped. This stands ahead of the check of the result so that it also happens
    // when the pull failed.
    if (pulled.signedOut) {
        refreshUpdaterCredential();
    }
    if (!pulled.result.ok()) {
        // Output and error text are joined, so a refusal is recognised in whichever stream it was
        // written to.
        if (Stack::pullNeedsSignIn(pulled.result.output + pulled.result.error)) {
            set(registryNeeded_, true, &AppModel::registryNeededChanged);
            throw SetupError(signInNeeded);
        }
        throw SetupError(notDownloaded);
    }

    // A copy is brought back only into a machine whose stack never ran: once one bring-back
    // worked (or the new machine started on its own), unpacking it again would land on the
    // restored data and be refused every time.
    if (restoreFrom_ && !desired_.startedStack.value_or(false)) {
        // Copied out of the member, so that the work, the messages and the mark below all speak of
        // the same copy across the waits.
        const KeptData::Copy copy = *restoreFrom_;
        const std::string folder = LinuxWipe(paths).tilde(copy.folder);
        if (!locked) {
            // Without the change lock, the daemon could start the stack over the volumes being
            // written.
            throw SetupError(notBroughtBack(anotherChange, folder));
        }
        Log progress = bringBackProgress();
        auto restoreWork = [paths, runner, log, progress, copy, clock = env_.clock] {
            return KeptData(paths).restore(copy, *runner, log, progress,
                                           DataFlowSettings{&clock->blocking(), {}, {}});
        };
        // A failed bring-back throws before markRestored and before startedStack is set. The copy
        // therefore still counts as waiting, and Try again unpacks it afresh.
        auto [worked, why] = co_await runOff(std::move(restoreWork));
        if (!worked) {
            throw SetupError(notBroughtBack(why, folder));
        }
        // Marked at once, so that the copy no longer counts as waiting whatever happens next.
        KeptData(paths).markRestored(copy.folder, env_.clock->now());
        // With this mark saved, a retry after a later failure passes over the bring-back and goes
        // straight to the start.
        DesiredState started = desired_;
        started.startedStack = true;
        saveDesired(started);
    }

    setStep(SetupStep::stack, StepState::running(startingWords));
    // Saved before the containers start, not after. A start that fails half way may already have
    // made volumes, and the next try hands this mark to Leftover::decide along with their names.
    if (!desired_.startedStack.value_or(false)) {
        DesiredState started = desired_;
        started.startedStack = true;
        saveDesired(started);
    }
    CommandResult up = co_await runStep(startingWords, stack.up());
    if (!up.ok()) {
        // Runs only after a failed start. The StartFailure it gives is split by startFailed into a
        // reason for the log and a message for the person.
        auto explainWork = [paths, runner, log, up] {
            return Supervisor(paths, *runner, log).explainFailedStart(up);
        };
        StartFailure failure = co_await runOff(std::move(explainWork));
        throw startFailed(failure);
    }

    // Each look stores a fresh snapshot and then asks, in this order: is core healthy, has a
    // one-shot service failed, is it time to read the postgres log. Only when none of these ends
    // the wait does it show progress and pause.
    for (int look = 0; look < pageLooks; ++look) {
        auto lookWork = [paths, runner, log] { return Supervisor(paths, *runner, log).look(); };
        Supervisor::Look seen = co_await runOff(std::move(lookWork));
        set(snapshot_, seen.snapshot, &AppModel::snapshotChanged);
        if (coreHealthy(snapshot_)) {
            break;
        }
        // A one-shot service that failed ends the wait at once instead of after the full 10
        // minutes, with the last 40 lines of its log to explain why.
        if (std::optional<ServiceState> failed = StartFailure::failedOneShot(snapshot_.services)) {
            CommandResult tail = co_await runCommand(stack.logs(failed->service, oneShotLines));
            throw startFailed(StartFailure::explain("", failed->service, tail.output));
        }
        // True at looks 5, 11, 17 and so on: 5 % 6 is 5. The first reading therefore comes after
        // five pauses, about 25 seconds in, and not at the very first look.
        if (look % postgresEvery == postgresEvery - 1) {
            CommandResult tail = co_await runCommand(stack.logs("postgres", postgresLines));
            if (Leftover::passwordRefused(tail.output)) {
                // A refused password shows that the volumes came from another install. It fills
                // leftover_ just as the volume check before the download does, so the person gets
                // the same choice to keep or start fresh.
                const Leftover::Found refused = Leftover::Found::passwordRefused();
                set(leftover_, std::optional<Leftover::Found>(refused), &AppModel::leftoverChanged);
                append(refusedLine, paths.appLog());
                throw SetupError(refused.why() + keepOrFresh);
            }
        }
        CommandResult worker = co_await runCommand(stack.logs("worker", workerLines));
        setStep(SetupStep::stack,
                StepState::running(StartProgress::describe(snapshot_.services, worker.output,
                                                           StackFiles::expectedServices())));
        co_await pause(lookWait);
    }
    // The loop ends either by its break or by running out of looks, and the last snapshot tells
    // the two apart.
    if (!coreHealthy(snapshot_)) {
        throw SetupError(notAnswered);
    }
    setStep(SetupStep::stack,
            StepState::done(pageAt + FirstRun::home(static_cast<int>(port())).value_or("")));
    set(release_,
        ReleaseStore{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                     ReleaseCheck::registries()}
            .current(),
        &AppModel::releaseChanged);
}

// Without an app updater there is nothing to do. When the stack has no registry authorization, the
// empty credential is still handed over, so that a sign-out reaches the updater as well as a
// sign-in.
void AppModel::refreshUpdaterCredential() {
    if (!env_.appUpdater) {
        return;
    }
    std::optional<AppUpdater::Credential> credential;
    if (std::optional<std::string> authorization = Stack(env_.paths).registryAuthorization()) {
        credential = AppUpdater::Credential{Stack::registry(), *authorization};
    }
    env_.appUpdater->refreshCredential(credential);
}

} // namespace vesk
