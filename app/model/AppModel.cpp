/*
 * Keeps the app's picture of Vesk by looking at the machine, the stack and the start-at-boot item
 * over and over, and turns it into a headline, setup steps and signals. lookLoop awaits refresh,
 * then sleeps; refresh sends slow reads to workers, stores their results in members and lets
 * LookRules choose the extra reads. Members may change at any co_await, so conditions are read
 * again after one. The flag behind alive_ outlives the model and tells suspended coroutines that
 * it is gone. Changes by the watchdog happen under a file lock, and setup failures travel as
 * SetupError.
 */
#include "app/model/AppModel.h"

#include "app/model/LookRules.h"
#include "core/foundation/Addresses.h"
#include "core/setup/AppWords.h"
#include "core/host/BootDaemon.h"
#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"
#include "core/supervision/StackDiffers.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Makes the folder and each missing parent owner-only; an existing folder keeps its mode.
bool makeOwnFolder(const fs::path& folder, std::string* problem = nullptr) {
    // Builds the path up one part at a time: for /a/b/c it skips the root, then tries /a, /a/b and
    // /a/b/c. Parents must come first because mkdir makes a single level.
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (made == made.root_path() || made.empty()) {
            continue;
        }
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            if (problem != nullptr) {
                *problem = made.string() + ": " + std::strerror(errno);
            }
            return false;
        }
    }
    // mkdir also reports EEXIST when a plain file has the name, so the end result is checked here.
    // An empty path, for which the loop makes nothing, is refused here too.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (problem != nullptr) {
            *problem = folder.string() + ": not a folder";
        }
        return false;
    }
    return true;
}

// Creates the file empty and owner-only when it is missing; an existing file is left alone.
bool createEmptyOwnFile(const fs::path& file) {
    // O_EXCL makes the test and the creation one step, so a file that appears in between counts as
    // existing. On any other failure errno holds the reason, which installBootDaemon puts into its
    // message.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST;
    }
    ::close(fd);
    return true;
}

// The regular-file test is needed because access with X_OK also succeeds for a folder that may be
// entered. A missing file gives false without throwing.
bool isExecutableFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

ReleaseStore releaseStore(const Paths& paths) {
    return ReleaseStore{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                        ReleaseCheck::registries()};
}

// Both optional facts have a third value, "unread", kept apart from a no. With the file there,
// approval not read and the item loaded, the line ends "(file true, Login Items unread, launchd
// has it)".
std::string bootItemLine(BootItem::State state, const BootItem::Facts& facts) {
    std::string approval = facts.approval ? std::string(BootItem::rawValue(*facts.approval))
                                          : std::string("unread");
    std::string launchd = !facts.loaded  ? "unread"
                          : *facts.loaded ? "has it"
                                          : "does not have it";
    return "Start with the Mac: " + BootItem::shortWord(state) + " (file " +
           (facts.fileThere ? "true" : "false") + ", Login Items " + approval + ", launchd " +
           launchd + ")";
}

} // namespace

AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    const Paths& paths = env_.paths;
    // A first guess from the installed file alone, without running a command. The first look that
    // reaches readBootItem replaces it with the full judgement.
    bootItem_ = BootDaemon::isInstalled(env_.bootItemFile) ? BootItem::State::on
                                                           : BootItem::State::off;
    desired_ = DesiredState::load(paths);
    if (desired_.size) {
        size_ = *desired_.size;
    }
    makeOwnFolder(paths.logs());
    // The mark is cleared in memory whether or not setup is done, but the wish turns to running
    // only after setup. A missing mark counts as false.
    if (desired_.stoppedByQuit.value_or(false)) {
        desired_.stoppedByQuit.reset();
        if (desired_.setupDone) {
            desired_.want = DesiredState::Want::running;
            // A tool mode starts nothing and keeps the mark on disk: the next ordinary start
            // writes this line when it does start Vesk.
            if (!env_.toolMode) {
                append(reopenedLine, paths.appLog());
            }
        }
        // A tool mode changes nothing on disk: the next ordinary start stores the wish.
        if (!env_.toolMode) {
            try {
                desired_.save(paths);
            } catch (const std::exception&) {
                // The daemon keeps following the old file; the model still holds the new wish.
            }
        }
    }
    // The error_code form of remove keeps a missing or locked script from throwing out of the
    // constructor.
    for (const fs::path& script : paths.oldTerminalScripts()) {
        std::error_code ec;
        fs::remove(script, ec);
    }
    // The loop starts once the event loop runs, so that whoever made the model sees its start
    // values first.
    QMetaObject::invokeMethod(
        this, [this] { lookLoop(this, alive_, env_.clock); }, Qt::QueuedConnection);
}

// The flag must be false before the clock is cancelled, because coroutines woken by the cancel
// read it to learn that they may not touch the model. Waiting for the pool comes last and blocks
// until its running work has returned, so a slow command delays the destruction.
AppModel::~AppModel() {
    endUnknownLinks();
    *alive_ = false;
    // Whatever waits on the clock for this model ends now and sees the model gone.
    env_.clock->cancel(alive_.get());
    pool_.waitForDone();
}

// The flag and the clock are shared pointers taken by value, so the coroutine frame keeps them
// after the model is gone. The model itself is a plain pointer and may be used only while the flag
// is true.
QCoro::Task<> AppModel::lookLoop(AppModel* model, std::shared_ptr<bool> alive,
                                 std::shared_ptr<ModelClock> clock) {
    while (*alive) {
        try {
            co_await model->refresh();
        } catch (const ModelGone&) {
            co_return;
        } catch (const std::exception&) {
            // A look never fails; anything unexpected waits for the next one.
        }
        if (!*alive) {
            co_return;
        }
        // The flag's address is the key that the destructor hands to cancel, which ends this sleep
        // early. The pause starts after a look has finished, so the loop's looks do not overlap
        // and their spacing is the look's duration plus lookPause.
        co_await clock->sleep(lookPause, alive.get());
    }
}

// Both members are copied first because `this` may be destroyed during the sleep. Throwing
// ModelGone then unwinds the awaiting coroutines before they reach a member; lookLoop takes it as
// its end.
QCoro::Task<> AppModel::pause(double seconds) {
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<ModelClock> clock = env_.clock;
    co_await clock->sleep(seconds, alive.get());
    if (!*alive) {
        throw ModelGone{};
    }
}

// The closure owns the command and a share of the runner, so neither depends on the caller's
// variables while the worker runs.
AppModel::OffWork<CommandResult> AppModel::runCommand(Command command) {
    return runOff([runner = env_.runner, command = std::move(command)] { return runner->run(command); });
}

// Captures the file path and not the model, so workers can call the returned function without
// touching members.
Log AppModel::appLog() const {
    return [file = env_.paths.appLog()](const std::string& line) { append(line, file); };
}

Supervisor AppModel::supervisor() const {
    return Supervisor(env_.paths, *env_.runner, appLog());
}

// Reads the file anew on each call. When it cannot be opened, StackFiles::port gets an empty text
// and decides the answer.
std::int64_t AppModel::port() const {
    std::ifstream in(env_.paths.stackEnv(), std::ios::binary);
    std::stringstream text;
    if (in) {
        text << in.rdbuf();
    }
    return StackFiles::port(text.str());
}

// With no current release there is nothing to compare: after setup that counts as a difference,
// before setup it does not. Repair::decide takes the result as one of its inputs.
bool AppModel::stackDiffers() const {
    std::optional<StackRelease> current = releaseStore(env_.paths).current();
    if (!current) {
        return desired_.setupDone;
    }
    return StackFiles::differs(*current, env_.paths);
}

// A core that runs with health "starting", or with no health reported, counts as running; only
// "unhealthy" rules it out.
bool AppModel::coreRunning() const {
    for (const ServiceState& service : snapshot_.services) {
        if (service.service == "core" && service.state == "running" &&
            service.health != "unhealthy") {
            return true;
        }
    }
    return false;
}

// The first match wins, so the order is the meaning: a wipe in progress comes before other work,
// and a removed Vesk before one that was not set up. The flag beside the sentence is true only for
// "Vesk is running".
AppModel::Headline AppModel::headline() const {
    if (busy_ == std::string(wipeBusy)) {
        return {"Removing Vesk from this Mac", false};
    }
    if (desired_.wipedAt && !desired_.setupDone) {
        return {"Vesk is removed from this Mac", false};
    }
    if (!desired_.setupDone) {
        return {"Not set up yet", false};
    }
    if (busy_) {
        return {*busy_, false};
    }
    if (desired_.want == DesiredState::Want::stopped) {
        return {std::string(AppWords::stoppedHeadline), false};
    }
    if (!snapshot_.machineRunning || !snapshot_.dockerReachable) {
        return {"Vesk is starting", false};
    }
    // Services that the stack files do not expect are left out, so a stray one cannot affect the
    // headline. With three expected and two of them in the snapshot, the answer is still "Starting
    // Vesk".
    std::vector<std::string> expected = StackFiles::expected(env_.paths);
    std::vector<const ServiceState*> listed;
    for (const ServiceState& service : snapshot_.services) {
        if (std::find(expected.begin(), expected.end(), service.service) != expected.end()) {
            listed.push_back(&service);
        }
    }
    if (listed.size() < expected.size()) {
        return {"Starting Vesk", false};
    }
    // Comes before the health checks, so a known repair is named instead of the vaguer "Something
    // needs attention".
    if (repair_.which != Repair::Case::none) {
        return {"Vesk needs a repair", false};
    }
    // Two passes, because trouble outranks starting wherever it stands in the list: if the first
    // service is "starting" and the second has exited, the answer is "Something needs attention".
    for (const ServiceState* service : listed) {
        if (service->health == "unhealthy" || service->state != "running") {
            return {"Something needs attention", false};
        }
    }
    for (const ServiceState* service : listed) {
        if (service->health == "starting") {
            return {"Starting Vesk", false};
        }
    }
    return {"Vesk is running", true};
}

// Looks set the same steps again and again; the comparison keeps stepsChanged for real changes.
void AppModel::setStep(SetupStep step, const StepState& state) {
    auto it = steps_.find(step);
    if (it != steps_.end() && it->second == state) {
        return;
    }
    steps_[step] = state;
    Q_EMIT stepsChanged();
}

void AppModel::refreshReleases() {
    ReleaseStore store = releaseStore(env_.paths);
    set(release_, store.current(), &AppModel::releaseChanged);
    set(previousRelease_, store.previous(), &AppModel::previousReleaseChanged);
    set(updateStatus_, store.status(), &AppModel::updateStatusChanged);
    if (env_.appUpdater && env_.appUpdater->configured()) {
        // Stays empty when the stack has no registry authorization, and is passed on even then, so
        // the updater is told about the absence too.
        std::optional<AppUpdater::Credential> credential;
        if (std::optional<std::string> authorization = Stack(env_.paths).registryAuthorization()) {
            credential = AppUpdater::Credential{Stack::registry(), *authorization};
        }
        env_.appUpdater->refreshCredential(credential);
    }
}

QCoro::Task<> AppModel::refresh() {
    const Paths paths = env_.paths;
    // Without an executable colima the look ends here: it reads nothing, leaves the members as
    // they were and does not count in looks_.
    if (!isExecutableFile(paths.tool("colima"))) {
        co_return;
    }
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    // The worker builds its own Supervisor from copies. The closure's share of the runner matters
    // because the Supervisor is given the runner by reference.
    auto lookWork = [paths, runner, log] { return Supervisor(paths, *runner, log).look(); };
    Supervisor::Look look = co_await runOff(std::move(lookWork));

    // A machine status that came with the look is used as it is. Otherwise a separate status
    // command runs, when LookRules asks for it, and until then the old status stands.
    if (look.machine) {
        set(machineStatus_, *look.machine, &AppModel::machineStatusChanged);
    } else if (LookRules::readsMachineStatus(machineStatus_.running, looks_)) {
        auto statusWork = [paths, runner] { return runner->run(Machine(paths, thisMac()).status()); };
        CommandResult result = co_await runOff(std::move(statusWork));
        set(machineStatus_, Machine::parseStatus(result), &AppModel::machineStatusChanged);
    }
    set(snapshot_, look.snapshot, &AppModel::snapshotChanged);

    // Must come before the watchdog, whose rule depends on bootItem_.
    co_await readBootItem(true);

    // In a tool mode the look reads everything (what it costs is part of what is measured) but
    // acts on nothing: the desired state there is a sample, not the person's wish.
    if (!env_.toolMode &&
        LookRules::runsWatchdog(bootItem_, desired_.setupDone, busy_.has_value()) &&
        !settingUp_) {
        co_await runWatchdog(StackFiles::expected(paths));
    }

    // Counted here, so the machine rule above sees the looks before this one and the rules below
    // include it. Entering with 5, readsMachineStatus gets 5 and sixthLook gets 6.
    ++looks_;

    if (LookRules::readsSetup(desired_.setupDone, busy_.has_value(), snapshot_.dockerReachable,
                              setup_, desired_.addressSeen.value_or(false), looks_)) {
        co_await readSetup();
    }

    if (LookRules::sixthLook(desired_.setupDone, busy_.has_value(), snapshot_.dockerReachable,
                             looks_)) {
        // The first-run state is read before the accounts because readAccounts builds on it and
        // asks again itself while it is not done.
        if (LookRules::checksFirstRun(setupAPIMissing_, firstRun_)) {
            co_await checkFirstRun();
        }
        if (LookRules::readsAccounts(setupAPIMissing_, accounts_, looks_)) {
            co_await readAccounts();
        }
        if (LookRules::readsAddresses(relayAddress_, looks_)) {
            co_await readAddresses();
        }
    }

    // While an operation runs, repair_ keeps its last value, since a half-changed stack would be
    // judged as broken. busy_ is read again because the awaits above let other work start.
    if (!busy_) {
        set(repair_,
            Repair::decide(desired_.setupDone, desired_.want == DesiredState::Want::running,
                           stackDiffers(), snapshot_, givenUp_, StackFiles::expected(paths)),
            &AppModel::repairChanged);
    }

    refreshReleases();

    double now = env_.clock->now();
    if (!env_.toolMode &&
        LookRules::checksForUpdates(desired_.setupDone, busy_.has_value(), repair_, lastLook_,
                                    now)) {
        // Stored before the await, so a check that fails or throws still counts and the next look
        // does not repeat it at once.
        lastLook_ = now;
        co_await checkForUpdates();
    }
}

QCoro::Task<> AppModel::runWatchdog(const std::vector<std::string>& expected) {
    // The daemon's passes, a vesk-hostd command run by hand and the model's own operations all
    // change the stack under the change lock; the model's watchdog does too, and skips its turn
    // when it cannot have the lock at once, as the daemon's pass does.
    if (watchdogActing_) {
        co_return;
    }
    // Stays set across the awaits below, so a second call that arrives while this one is suspended
    // returns at once.
    watchdogActing_ = true;
    std::unique_ptr<FileLock> lock = co_await takeLockOrNil(env_.paths.lockFile(), 1);
    // Setup or another operation may have begun during the wait for the lock, so the conditions
    // refresh tested are tested again. Leaving here also destroys the lock object if one was
    // obtained.
    if (!lock || !LookRules::runsWatchdog(bootItem_, desired_.setupDone, busy_.has_value()) ||
        settingUp_) {
        watchdogActing_ = false;
        co_return;
    }
    // decide runs on each turn that gets this far, even when no action follows, because watchdog_
    // lives on between turns and also supplies the list of services given up.
    std::vector<WatchdogAction> actions =
        watchdog_.decide(desired_.want, snapshot_, expected, env_.clock->now());
    if (!actions.empty()) {
        const Paths paths = env_.paths;
        std::shared_ptr<ProcessRunner> runner = env_.runner;
        Log log = appLog();
        auto performWork = [paths, runner, log, actions] {
            Supervisor(paths, *runner, log).perform(actions);
        };
        co_await runOff(std::move(performWork));
    }
    // The lock and the flag are let go before givenUpChanged goes out, so a slot that answers the
    // signal finds neither still held by this turn.
    lock.reset();
    watchdogActing_ = false;
    set(givenUp_, watchdog_.servicesGivenUp(), &AppModel::givenUpChanged);
}

// Gathers the facts on a worker and judges them here. `updateStep` is false when installing or
// removing, since those set the boot step themselves.
QCoro::Task<BootItem::State> AppModel::readBootItem(bool updateStep) {
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    fs::path plist = env_.bootItemFile;
    auto readWork = [runner, plist] { return BootItem::read(*runner, plist); };
    BootItem::Facts facts = co_await runOff(std::move(readWork));
    BootItem::State state = BootItem::judge(facts);
    // One log line per change, not per look. The old value may be the constructor's guess: a file
    // that launchd has not loaded starts as on and is logged once as notLoaded.
    if (state != bootItem_) {
        append(bootItemLine(state, facts), env_.paths.appLog());
    }
    set(bootItem_, state, &AppModel::bootItemChanged);
    // Before setup is done, or during an operation, the boot step belongs to that work and is left
    // alone. A plain off is a warning; an item that is there but blocked or not loaded is a
    // failure.
    if (updateStep && desired_.setupDone && !busy_) {
        switch (state) {
        case BootItem::State::on:
            setStep(SetupStep::boot, StepState::done(BootItem::words(state)));
            break;
        case BootItem::State::off:
            setStep(SetupStep::boot, StepState::warning(BootItem::words(state)));
            break;
        case BootItem::State::switchedOff:
        case BootItem::State::notLoaded:
            setStep(SetupStep::boot, StepState::failed(BootItem::words(state)));
            break;
        }
    }
    co_return state;
}

// Prepares the log, asks for the password, then judges success by reading the item back. For any
// state but on it throws SetupError and leaves the boot step at running.
QCoro::Task<> AppModel::installBootDaemon() {
    const Paths& paths = env_.paths;
    setStep(SetupStep::boot, StepState::running("macOS asks for an administrator's password"));
    std::string problem;
    // The folder and log file are made before the administrator's script runs, so the app's own
    // user creates them, and a failure here shows no password prompt.
    if (!makeOwnFolder(paths.logs(), &problem)) {
        throw SetupError("The log folder could not be made: " + problem);
    }
    if (!createEmptyOwnFile(paths.daemonLog())) {
        throw SetupError("The log file " + paths.daemonLog().string() +
                         " could not be made: " + std::strerror(errno));
    }
    std::string hostd = env_.bundle ? env_.bundle->hostdPath().string() : std::string();
    // Throws for a user name that is not safe in a root script, before any prompt.
    std::string script = BootDaemon(paths, env_.userName, hostd).installScript();

    // The error is kept instead of thrown because the item's real state decides: if the prompt
    // fails but the item reads as on, the step is still done.
    std::optional<std::string> promptError;
    try {
        co_await runAsAdmin(script,
                            "Vesk for Mac needs your password once, to start Vesk when this Mac "
                            "starts.");
    } catch (const SetupError& error) {
        promptError = error.description();
    }
    // Adds the reason to a log line, such as "The start-at-boot item was not added: " and the
    // cancelled sentence; empty when the script reported no error.
    std::string withError = promptError ? ": " + *promptError : std::string();

    BootItem::State state = co_await readBootItem(false);
    switch (state) {
    case BootItem::State::on:
        append("Added the start-at-boot item " + env_.bootItemFile.string() +
                   "; launchd has it and Login Items allows it",
               paths.appLog());
        setStep(SetupStep::boot, StepState::done(BootItem::words(state)));
        co_return;
    case BootItem::State::off:
        append("The start-at-boot item was not added" + withError, paths.appLog());
        throw SetupError("Vesk was not set to start with the Mac. Press Try again and type your "
                         "Mac's password when it asks.");
    case BootItem::State::switchedOff:
        append("The start-at-boot item is switched off in Login Items > Allow in the Background",
               paths.appLog());
        throw SetupError(BootItem::words(state));
    case BootItem::State::notLoaded:
        append("The start-at-boot item is on disk but launchd does not have it" + withError,
               paths.appLog());
        throw SetupError(BootItem::words(state));
    }
}

// Unlike installing, a failure here is not thrown: it goes to lastError_, and the step and the
// item's state stay as they were.
QCoro::Task<> AppModel::removeBootDaemon() {
    std::optional<std::string> failure;
    try {
        co_await runAsAdmin(BootDaemon::removeScript(),
                            "Vesk for Mac needs your password to stop starting Vesk when this Mac "
                            "starts.");
    } catch (const SetupError& error) {
        failure = error.description();
    }
    if (failure) {
        set(lastError_, failure, &AppModel::lastErrorChanged);
        co_return;
    }
    // Brings bootItem_ up to date at once, as it helps decide whether the app's own watchdog runs.
    co_await readBootItem(false);
    setStep(SetupStep::boot, StepState::warning(BootItem::words(BootItem::State::off)));
    append("Removed the start-at-boot item", env_.paths.appLog());
}

// Asks the stack for the first-run state and sets the sign-in step from it. When the answer is
// unknown, Claude Code's own status is asked instead.
QCoro::Task<> AppModel::checkFirstRun() {
    Command command = Stack(env_.paths).firstRunState();
    CommandResult result = co_await runCommand(command);
    FirstRunState state = FirstRunState::parse(result);
    set(firstRun_, state, &AppModel::firstRunChanged);
    switch (state.which) {
    case FirstRunState::Case::unknown:
        co_await checkSignedIn();
        break;
    case FirstRunState::Case::done:
        setStep(SetupStep::signIn, StepState::done(state.sentence()));
        break;
    case FirstRunState::Case::onScreen:
        setStep(SetupStep::signIn, StepState::running(state.sentence()));
        break;
    }
}

QCoro::Task<> AppModel::checkSignedIn() {
    Command command = Stack(env_.paths).claudeStatus();
    CommandResult result = co_await runCommand(command);
    ClaudeSignIn::State state = ClaudeSignIn::parse(result);
    set(claude_, state, &AppModel::claudeChanged);
    switch (state.which) {
    case ClaudeSignIn::State::Case::signedIn:
        setStep(SetupStep::signIn, StepState::done("Claude Code is signed in " + state.how + "."));
        break;
    case ClaudeSignIn::State::Case::signedOut:
        // Signed out does not overwrite a step that already has a state, so a running or finished
        // sign-in stays visible; waiting is just the starting value. An unknown answer leaves the
        // step alone too.
        if (!steps_.contains(SetupStep::signIn)) {
            setStep(SetupStep::signIn, StepState::waiting());
        }
        break;
    case ClaudeSignIn::State::Case::unknown:
        break;
    }
}

QCoro::Task<> AppModel::readAccounts() {
    if (!desired_.setupDone) {
        co_return;
    }
    // The api account counts as present only when the first run is done, so a state that is not
    // yet done is asked for again here.
    if (firstRun_.which != FirstRunState::Case::done) {
        co_await checkFirstRun();
    }
    Stack stack(env_.paths);
    Command claudeCommand = stack.claudeStatus();
    Command codexCommand = stack.codexStatus();
    CommandResult claude = co_await runCommand(claudeCommand);
    CommandResult codex = co_await runCommand(codexCommand);
    AIAccounts accounts;
    accounts.api = firstRun_.which == FirstRunState::Case::done;
    accounts.claudePlan = AIAccounts::claudeOnPlan(claude.output);
    // The plan may be told on either stream, so both are searched. The line break keeps the last
    // word of one from joining the first word of the other.
    accounts.chatGPTPlan = AIAccounts::codexOnPlan(codex.output + "\n" + codex.error);
    accounts.withoutPlan = desired_.agentsWithoutPlan.value_or(false);
    set(accounts_, accounts, &AppModel::accountsChanged);
}

// The local address is refreshed even before setup or while the core is down. The relay address
// then comes from the setup's answer if it has one, is cleared for an independent setup, and
// otherwise is asked from the stack.
QCoro::Task<> AppModel::readAddresses() {
    std::shared_ptr<MacFactsReader> reader = env_.macFacts;
    auto interfacesWork = [reader] {
        return reader ? reader->interfaces() : std::vector<LocalAddress::Interface>();
    };
    std::vector<LocalAddress::Interface> interfaces = co_await runOff(std::move(interfacesWork));
    set(localAddress_, LocalAddress::pick(interfaces), &AppModel::localAddressChanged);
    // Returning here keeps the last known relay address instead of clearing it, so a short stop of
    // the core does not lose it.
    if (!desired_.setupDone || !coreRunning()) {
        co_return;
    }
    if (setup_ && setup_->address && !setup_->address->empty()) {
        set(relayAddress_, setup_->address, &AppModel::relayAddressChanged);
        co_return;
    }
    if (setup_ && setup_->kind == std::string(rawValue(SetupKind::independent))) {
        set(relayAddress_, std::optional<std::string>(), &AppModel::relayAddressChanged);
        co_return;
    }
    Command command = Stack(env_.paths).relayAddress();
    CommandResult result = co_await runCommand(command);
    set(relayAddress_, RelayAddress::parse(result), &AppModel::relayAddressChanged);
}

// Uses no member, so workers can call it through appLog. It reports no failure: if the folder or
// file cannot be made or opened, the line is dropped. The mode 0600 applies only when the file is
// created.
void AppModel::append(const std::string& line, const fs::path& file) {
    std::string text = Supervisor::timestamp() + " " + line + "\n";
    makeOwnFolder(file.parent_path());
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // One write per line: appends from several threads never interleave within a line.
    ssize_t written;
    // A write interrupted by a signal before it wrote anything returns -1 with EINTR, so repeating
    // it cannot double the line.
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
}

QCoro::Task<std::unique_ptr<FileLock>> AppModel::takeLock(fs::path file, double timeout) {
    co_return co_await waitForLock(std::move(file), timeout, false);
}

QCoro::Task<std::unique_ptr<FileLock>> AppModel::takeLockOrNil(fs::path file, double timeout) {
    co_return co_await waitForLock(std::move(file), timeout, true);
}

// Opens the lock file and waits for it on a worker, so the calling thread stays free for up to
// `timeout`. The clock's timing is fetched before the work is handed over.
QCoro::Task<std::unique_ptr<FileLock>> AppModel::waitForLock(fs::path file, double timeout,
                                                             bool orNil) {
    FileLock::Timing timing = env_.clock->lockTiming();
    auto lockWork = [file, timeout, orNil, timing]() -> std::unique_ptr<FileLock> {
        std::unique_ptr<FileLock> lock;
        // A lock object that cannot be made gives null in both forms; running out of time gives
        // null only with `orNil`.
        try {
            lock = std::make_unique<FileLock>(file, timing);
        } catch (const std::exception&) {
            return nullptr;
        }
        if (!lock->lock(timeout) && orNil) {
            return nullptr;
        }
        return lock;
    };
    co_return co_await runOff(std::move(lockWork));
}

// Turns the script's outcome into a plain return or a SetupError whose text can be shown. The
// strings come by value because the coroutine is suspended while the worker uses them.
QCoro::Task<> AppModel::runAsAdmin(std::string script, std::string prompt) {
    std::shared_ptr<AdminScriptRunner> admin = env_.admin;
    auto adminWork = [admin, script, prompt] {
        // Having no administrator runner counts as a refusal with an empty message, which becomes
        // the general refused sentence below.
        return admin ? admin->run(script, prompt) : AdminOutcome::refused("");
    };
    AdminOutcome outcome = co_await runOff(std::move(adminWork));
    switch (outcome.which) {
    case AdminOutcome::Case::ok:
        co_return;
    case AdminOutcome::Case::cancelled:
        throw SetupError(cancelledSentence);
    case AdminOutcome::Case::refused:
        throw SetupError(outcome.message.empty() ? refusedSentence : outcome.message);
    }
}

} // namespace vesk
