#pragma once

#include "app/model/AppEnvironment.h"
#include "app/model/SetupError.h"
#include "app/model/SetupStep.h"
#include "core/data/DataBackup.h"
#include "core/data/KeptData.h"
#include "core/data/Leftover.h"
#include "core/data/LinuxWipe.h"
#include "core/host/BootItem.h"
#include "core/host/HostCheck.h"
#include "core/host/HostFacts.h"
#include "core/host/Machine.h"
#include "core/host/RoomForVesk.h"
#include "core/releases/StackRelease.h"
#include "core/releases/UpdateStatus.h"
#include "core/setup/AIAccounts.h"
#include "core/setup/FirstRun.h"
#include "core/setup/NativeSetup.h"
#include "core/setup/FileVaultChoice.h"
#include "core/setup/PublicName.h"
#include "core/stack/RegistryAccess.h"
#include "core/supervision/DesiredState.h"
#include "core/supervision/FileLock.h"
#include "core/supervision/Repair.h"
#include "core/supervision/Snapshot.h"
#include "core/supervision/Supervisor.h"
#include "core/supervision/Watchdog.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vesk {

class AppModelAccess;

// The app's single model: everything the menu-bar item, the menu and the windows show, and every
// operation a person starts there. It lives on the main thread for the whole life of the app.
//
// Observed fields have a getter and a change signal; each is assigned only through set(), which
// signals only when the value really changed, so the look that writes the same values every five
// seconds wakes no view. Operations are coroutines on the main thread: outside programs, lock
// waits and blocking core calls run on the model's worker pool through runOff() and resume here,
// so model code never runs on two threads and operations interleave only at their awaits.
class AppModel final : public QObject {
    Q_OBJECT

public:
    // The wipe window's phase.
    struct WipePhase {
        enum class Case { confirm, wiping, finished };
        Case which = Case::confirm;
        // For finished: what the wipe did.
        std::optional<LinuxWipe::Report> report;

        static WipePhase confirm() { return {Case::confirm, std::nullopt}; }
        static WipePhase wiping() { return {Case::wiping, std::nullopt}; }
        static WipePhase finished(LinuxWipe::Report report) {
            return {Case::finished, std::move(report)};
        }
        bool operator==(const WipePhase&) const = default;
    };

    // The one line that says how Vesk is doing; ok only when all is well.
    struct Headline {
        std::string text;
        bool ok = false;
        bool operator==(const Headline&) const = default;
    };

    // Makes the model from its environment and starts its look loop; the first look runs as soon
    // as the event loop runs. Never fails.
    explicit AppModel(AppEnvironment environment, QObject* parent = nullptr);
    // Ends the look loop; work still running on a worker finishes first, and whatever awaited it
    // ends without touching the model again.
    ~AppModel() override;

    // ---- observed fields ----
    // What the person wants; operations change and save it.
    const DesiredState& desired() const { return desired_; }
    // The last look at the machine and the containers.
    const Snapshot& snapshot() const { return snapshot_; }
    // The Linux machine's last known status.
    const Machine::Status& machineStatus() const { return machineStatus_; }
    // The host checks of this computer.
    const std::vector<CheckResult>& checks() const { return checks_; }
    // The size planned for the Linux machine.
    const MachineSize& size() const { return size_; }
    // Each setup step's state; a step without an entry has not started.
    const std::map<SetupStep, StepState>& steps() const { return steps_; }
    // The words of the one operation that runs now; absent when idle.
    const std::optional<std::string>& busy() const { return busy_; }
    // The last operation's failure words.
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The start-at-boot item's state.
    const BootItem::State& bootItem() const { return bootItem_; }
    // Claude Code's sign-in inside the worker container.
    const ClaudeSignIn::State& claude() const { return claude_; }
    // The services the model's watchdog gave up on, sorted.
    const std::vector<std::string>& givenUp() const { return givenUp_; }
    // The repair the menu offers.
    const Repair& repair() const { return repair_; }
    // Pulling the images was refused for want of a registry sign-in.
    const bool& registryNeeded() const { return registryNeeded_; }
    // An earlier install's data found in the Linux machine.
    const std::optional<Leftover::Found>& leftover() const { return leftover_; }
    // Failure words of keeping or removing that data.
    const std::optional<std::string>& leftoverProblem() const { return leftoverProblem_; }
    // How far the stack's own first-run pages are.
    const FirstRunState& firstRun() const { return firstRun_; }
    // What sending a support report did.
    const std::optional<std::string>& supportNote() const { return supportNote_; }
    // Why a typed own public address was refused.
    const std::optional<std::string>& publicAddressProblem() const { return publicAddressProblem_; }
    // The release store's current release.
    const std::optional<StackRelease>& release() const { return release_; }
    // The release kept for going back.
    const std::optional<StackRelease>& previousRelease() const { return previousRelease_; }
    // The update status kept beside the releases.
    const UpdateStatus& updateStatus() const { return updateStatus_; }
    // This computer's facts from the last host check.
    const std::optional<HostFacts>& facts() const { return facts_; }
    // Which AI accounts the agents can use.
    const AIAccounts& accounts() const { return accounts_; }
    // The install's public relay address.
    const std::optional<std::string>& relayAddress() const { return relayAddress_; }
    // This computer's address on the local network.
    const std::optional<std::string>& localAddress() const { return localAddress_; }
    // The line about the last backup made or deleted.
    const std::optional<std::string>& backupLine() const { return backupLine_; }
    // Raised by one whenever the list of backups changed.
    const std::int64_t& backupsChanged() const { return backupsChanged_; }
    // The setup state the stack's setup interface last reported.
    const std::optional<SetupState>& setup() const { return setup_; }
    // The setup interface's problem, or a local check's words.
    const std::optional<std::string>& setupProblem() const { return setupProblem_; }
    // The setup interface's notice.
    const std::optional<std::string>& setupNotice() const { return setupNotice_; }
    // Words shown while a call to the setup interface runs.
    const std::optional<std::string>& setupWorking() const { return setupWorking_; }
    // The wait for a newly chosen public name.
    const std::optional<NameWait>& nameWait() const { return nameWait_; }
    // The running stack has no setup interface.
    const bool& setupAPIMissing() const { return setupAPIMissing_; }
    // The person's answers held until the setup interface can take them.
    const std::optional<std::map<std::string, std::string>>& waitingYou() const { return waitingYou_; }
    // The wipe window's phase.
    const WipePhase& wipePhase() const { return wipePhase_; }
    // Keep Vesk's data through the wipe.
    const bool& keepData() const { return keepData_; }
    // The wipe's current words.
    const std::optional<std::string>& wipeSaying() const { return wipeSaying_; }
    // Bring the kept copy back on the next setup.
    const bool& bringBack() const { return bringBack_; }
    // Failure words about a kept copy.
    const std::optional<std::string>& keptProblem() const { return keptProblem_; }
    // The part of the wipe being carried out.
    const std::optional<LinuxWipe::Part>& wipeDoing() const { return wipeDoing_; }
    // The outcome words of the backup saved before a wipe.
    const std::optional<std::string>& backupNote() const { return backupNote_; }
    // A backup was saved before the wipe.
    const bool& backupSaved() const { return backupSaved_; }
    // Why a terminal window did not open.
    const std::optional<std::string>& terminalNote() const { return terminalNote_; }

    // ---- unobserved state ----
    const Paths& paths() const { return env_.paths; }
    const AppEnvironment& environment() const { return env_; }
    const Watchdog& watchdog() const { return watchdog_; }
    // Looks counted in this run.
    std::int64_t looks() const { return looks_; }
    // When a look last started an update check (seconds since 1970).
    std::optional<double> lastLook() const { return lastLook_; }
    const std::optional<std::string>& setupCode() const { return setupCode_; }
    const std::optional<KeptData::Copy>& restoreFrom() const { return restoreFrom_; }
    // Worker jobs whose awaiting coroutine has not resumed yet.
    int pendingOffWork() const { return offWork_; }

    // ---- computed ----
    // A supervisor on the model's paths and runner whose log is the app's log.
    Supervisor supervisor() const;
    // The stack's local port, from stack.env (the default port when it names none).
    std::int64_t port() const;
    // Whether the stack files differ from the current release; a set-up install without a
    // current release counts as differing.
    bool stackDiffers() const;
    Headline headline() const;
    // The last snapshot lists the core service running and not unhealthy.
    bool coreRunning() const;

    // ---- operations ----
    // One look: what the machine, Docker, the containers, the start-at-boot item, the stack's
    // setup, the releases and the update status look like now; keeps Vesk running while the
    // start-at-boot item is off; decides the repair; starts the six-hourly update check.
    QCoro::Task<> refresh();
    // Reads the start-at-boot item into bootItem, logs a change, and with `updateStep` (once setup
    // is done and nothing is busy) shows it as the boot step. Never fails.
    QCoro::Task<BootItem::State> readBootItem(bool updateStep);
    // Takes the start-at-boot item away behind the password prompt; a failure goes to lastError.
    QCoro::Task<> removeBootDaemon();
    // Look-time reads of the running stack and this computer; they never fail.
    QCoro::Task<> checkFirstRun();
    QCoro::Task<> readAccounts();
    QCoro::Task<> readAddresses();
    QCoro::Task<> checkSignedIn();
    // The update check: returns at once while busy; otherwise looks for and applies a newer
    // release under the change lock and ends with a look of its own.
    QCoro::Task<> checkForUpdates();
    // A shell in Vesk's Linux machine, or in the core container, in a terminal window; why none
    // opened goes to terminalNote. Neither takes the busy words or the change lock.
    QCoro::Task<> openLinuxTerminal();
    QCoro::Task<> openContainerTerminal();
    // Forgets why a terminal did not open, when the person moves on (starting Vesk).
    void clearTerminalNote();
    // The power fix behind the administrator password: start up after a power failure (never on
    // a laptop) and never sleep (a laptop only on its power adapter). Absent when it was made or
    // there was nothing to do, else the sentence why not. A made fix is logged and the host
    // checks run again.
    QCoro::Task<std::optional<std::string>> fixPower(bool power, bool sleep);
    // The stack's setup state: asks the setup interface when setup is done or the core container
    // runs, stores what it said in setup (or marks the interface missing), hands over the held
    // answers and brings accounts, firstRun and relayAddress in line. Gives the state.
    QCoro::Task<std::optional<SetupState>> readSetup();

    // ---- the setup flow ----
    // The check step: reads this computer's facts, judges them into checks, plans the machine's
    // size (unless one is stored) and shows the step. Never fails.
    QCoro::Task<> runChecks();
    // The same check again, quietly: returns at once while the check step runs; never touches the
    // size, and shows the step only when there is one.
    QCoro::Task<> refreshChecks();
    // What this computer is used for: the person's choice, else shared for a laptop or a computer
    // with a battery, else dedicated.
    ComputerKind kind() const;
    // How much of this computer the Linux machine may take; no facts means the model's own.
    RoomForVesk room(ComputerKind kind, const std::optional<HostFacts>& facts = std::nullopt) const;
    // The setup run: every step not yet settled, in order, stopping at the first that fails, then
    // setup is recorded done and the running stack read. Returns at once while a run is under way.
    QCoro::Task<> setUp();
    // One setup step under the change lock (120 s, then without it); a failure becomes the step's
    // failed words, lastError and a line in the app's log. Never fails.
    QCoro::Task<> run(SetupStep step);
    // Runs the setup steps that change the machine and the stack again, keeping the data, then
    // looks. Returns at once while busy or while a setup run is under way.
    QCoro::Task<> repairNow();
    // Opens the stack's first-run page (signed in with its code) or its home page while its
    // first-run setup is not finished. Never fails.
    QCoro::Task<> openVeskPages();
    // An earlier install's data in the Linux machine (leftover): keep it by giving its database
    // this install's password, or save a backup of it and remove it. Either ends, when it worked,
    // by recording the stack as started and running the setup run's body; a failure leaves
    // leftover set and its words in leftoverProblem. Each returns at once while a setup run (or
    // the other) is under way. Never fail.
    QCoro::Task<> keepLeftover();
    QCoro::Task<> startFresh();

    // ---- wiping Vesk's Linux ----
    // Puts the wipe window back on its first page; nothing changes while an operation runs.
    void prepareWipe();
    // The confirmation page's choice, and the choice to bring the kept copy back on the next start.
    void chooseKeepData(bool keep);
    void chooseBringBack(bool bring);
    // Saves a backup of the database into Documents before a wipe, only while holding the change
    // lock; the outcome goes to backupNote and backupSaved, and a saved folder is shown.
    QCoro::Task<> saveBackupBeforeWipe();
    // The confirmed wipe under the change lock (never without it), its report in wipePhase; after
    // a wipe that removed something the model forgets the installed system. Never fails.
    QCoro::Task<> wipeLinux();
    // The setup run after a wipe, bringing the waiting kept copy back when bringBack is set; once
    // setup is done the wipe's time is cleared.
    QCoro::Task<> startAfterWipe();
    // Deletes one kept copy; why it could not goes to keptProblem.
    void deleteKept(const KeptData::Copy& copy);
    // Writes a support report (secrets taken out) into the logs folder and offers it as a new
    // mail, or shows it in the file manager; what happened goes to supportNote. Never fails.
    QCoro::Task<> sendToSupport();

    // A setup run (or an operation running its body) is under way; the model's other operations
    // and the look's watchdog leave the machine alone meanwhile.
    bool settingUp() const { return settingUp_; }

    // ---- operations on an installed Vesk ----
    // Each of the frame's operations returns at once while another runs (busy or a setup run),
    // shows its busy words, waits up to a minute for the change lock, runs its steps with their
    // lines in the app's log, gives the lock back, clears the busy words and looks again.
    // Wants Vesk running (saved first), starts the Linux machine when it is down, then the
    // containers.
    QCoro::Task<> start();
    // Wants Vesk stopped (saved first), stops the containers, then the Linux machine.
    QCoro::Task<> stop();
    // Restarts one service by its Compose name, or every container without one; a name that is
    // not a plain service name restarts nothing.
    QCoro::Task<> restart(std::optional<std::string> service);
    // Returns to the release before the current one, only while holding the change lock; the
    // watchdog starts afresh, and the releases are read again also when busy.
    QCoro::Task<> goBack();
    // Saves the planned size and remakes the Linux machine at it; the containers start again only
    // when Vesk is wanted running.
    QCoro::Task<> applySize();
    // A link of the app's own scheme: keeps an install code before setup is done. Never fails.
    // Links it does not know are logged as a burst: the first at once, the rest counted and told
    // in one line once `unknownLinksQuiet` seconds pass without another.
    QCoro::Task<> open(std::string link);
    // Checks and stores the person's own public address, then applies it to the stack; the
    // address stays stored when it cannot be applied now.
    QCoro::Task<> savePublicAddress(std::string typed);
    // Applies the install's own stack file again, only while holding the change lock.
    QCoro::Task<> applyOwnStack();
    // The current text of a log: "app", "hostd", "all" or one service's name.
    QCoro::Task<std::string> logs(std::string source);
    // The command that follows a log as it grows; none for a refused service name.
    std::optional<Command> followLogs(const std::string& source) const;
    // A name Compose could list as a service, safe as one argument of its commands.
    static bool plainServiceName(std::string_view name);
    // The last snapshot lists the database running and not unhealthy.
    bool canSaveBackup() const;
    // The backups of this computer, with the copies in the person's Documents folder.
    DataBackup dataBackup() const;
    // A backup by hand, only while holding the change lock; the outcome goes to backupLine.
    QCoro::Task<> backUpNow();
    // Deletes one listed backup; a failure goes to backupLine.
    void deleteBackup(const DataBackup::Item& item);
    // What this computer is used for; its recommended size becomes the planned size.
    void chooseKind(ComputerKind kind);
    // Moves the planned size into the kind's ranges; a missing value keeps the current one.
    void setRoom(std::optional<std::int64_t> cpus, std::optional<std::int64_t> memoryGiB,
                 std::optional<std::int64_t> diskGiB);
    void chooseFileVault(FileVaultChoice choice);
    // FileVault's state on this computer as a choice; none while unknown.
    std::optional<FileVaultChoice> fileVaultNow() const;
    // The person's FileVault choice and this computer disagree (false while either is unknown).
    bool fileVaultNeedsChange() const;
    // Before the app quits: waits for a running operation to end, records a stop by quitting
    // and stops Vesk. Nothing when setup is not done, before or after that wait. While one runs,
    // a second call only waits for it to end.
    QCoro::Task<> stopForQuit();
    // Hands the self-update wrapper this computer's registry sign-in as it is now (or none).
    void refreshUpdaterCredential();

    static constexpr const char* anotherChange =
        "another change to Vesk is under way; try again in a minute";

    static constexpr double setupLockTimeout = 120;
    static constexpr double operationLockTimeout = 60;
    static constexpr const char* checkingWords = "Looking at this Mac";
    static constexpr const char* cannotRunWords = "This Mac cannot run Vesk yet. See below.";
    static constexpr const char* readyWords = "Ready";
    static constexpr const char* updateBusy = "Looking for a newer Vesk";
    static constexpr const char* noReleaseSentence =
        "The app could not find a release of Vesk it trusts. Check that this Mac is online, then "
        "press Try again; if it fails again, download Vesk for Mac again.";
    static constexpr const char* machineStartWords = "Starting the Linux machine";
    static constexpr const char* machineMakeTitle = "Making the Linux machine";
    static constexpr const char* machineNotStarted =
        "The Linux machine did not start. Press Try again. If it fails again, restart this Mac and "
        "press Try again.";
    static constexpr const char* macFoldersLine = "The Linux machine can list /Users; setup stopped";
    static constexpr std::int64_t stackPort = 8420;

    // ---- the conversation with the stack's setup interface ----
    // One request to the setup interface (`path` below its own path): finds the first-run code
    // (cached; read again once after a refusal), reads the port from stack.env on every attempt,
    // notices a stack without the interface and keeps the state of any answer that carries one.
    // Never fails: no answer is the status-0 answer.
    QCoro::Task<SetupAnswer> setupCall(std::string path, std::string method,
                                       std::optional<nlohmann::json> body = std::nullopt,
                                       std::map<std::string, std::string> query = {});
    // A request of one of the assistant's buttons: shows `word` in setupWorking while it runs,
    // then the stack's problem and notice.
    QCoro::Task<SetupAnswer> setupDo(std::string word, std::string path, std::string method,
                                     std::optional<nlohmann::json> body = std::nullopt);
    // Brings accounts, firstRun and relayAddress in line with setup.
    void syncAccounts();
    // Sends the held answers once the stack can take them, or drops them once it has its owner.
    QCoro::Task<> sendWaitingYou();

    // The assistant's answers, each sent through setupDo.
    QCoro::Task<> chooseSetupKind(SetupKind kind);
    QCoro::Task<> submitYou(std::string first, std::string last, std::string email);
    // What is wrong with the person's answers; absent when nothing is.
    static std::optional<std::string> youProblem(const std::map<std::string, std::string>& answers);
    QCoro::Task<> sendYou(std::map<std::string, std::string> answers);
    QCoro::Task<> emailCode(std::string code);
    QCoro::Task<> emailResend();
    QCoro::Task<> emailChange(std::string email);
    QCoro::Task<> emailGoIndependent();
    QCoro::Task<> nameVesk(std::string nickname);
    QCoro::Task<> sendKey(std::string company, std::string key);
    QCoro::Task<> checkKeyAgain(std::string company);
    QCoro::Task<> startPlanSignIn();
    QCoro::Task<> sendPlanCode(std::string code);
    QCoro::Task<> skipPlan();
    QCoro::Task<> finishSetup();
    // A page's own steps beside its calls: forgets the setup problem shown (the person chose
    // again); the plan's sign-in page the browser may be sent to (the plan record's address when
    // it is a web page over https or the stack's own page here), absent otherwise; and a line in
    // the app's log for an address from the stack that was not opened, without the address.
    void clearSetupProblem();
    std::optional<std::string> planSignInPage() const;
    void noteIgnoredAddress();
    static constexpr const char* ignoredAddressLine = "Ignored an address that is not https";

    // Opens the person's Vesk in the browser: the relay address when it answers, else this
    // computer's own address, else the stack's first-run page.
    QCoro::Task<> openVeskAddress();

    // The public name.
    struct NameCheck {
        bool available = false;
        std::string why;
        std::string name;
        bool operator==(const NameCheck&) const = default;
    };
    QCoro::Task<NameCheck> checkName(std::string typed);
    // True when the stack took the name; the empty name keeps only the born address.
    QCoro::Task<bool> chooseName(std::string name);
    QCoro::Task<> tryNameAgain();
    // Starts the watch of nameWait; an older watch ends at its next look.
    void watchName();
    // Where the stack e-mailed the address; absent when it did not.
    QCoro::Task<std::optional<std::string>> emailAddress();
    QCoro::Task<> addressSeen();

    // The stack's first-run page with its one-time code (and the page to open next); absent when
    // no valid code could be read or the port is not one.
    QCoro::Task<std::optional<std::string>>
    firstRunPage(std::optional<std::string> next = std::nullopt);

    // ---- helpers shared by the operations ----
    // Appends "<time> <line>\n" to the file: its folder is made owner-only when missing, the file
    // is created 0600 and opened for appending, and the line is one write, so lines from several
    // threads never mix. Failures are ignored.
    static void append(const std::string& line, const std::filesystem::path& file);
    // Waits on a worker for the change lock for at most `timeout` seconds. Gives the lock object
    // also when the wait ran out without the lock (it then holds nothing); absent only when the
    // lock file cannot be opened.
    QCoro::Task<std::unique_ptr<FileLock>> takeLock(std::filesystem::path file, double timeout);
    // The same wait; absent also when the lock was not got in time.
    QCoro::Task<std::unique_ptr<FileLock>> takeLockOrNil(std::filesystem::path file,
                                                         double timeout);
    // Runs a root shell script behind the administrator password prompt showing `prompt`. Throws
    // SetupError: "No password was given, so nothing was changed." when the person cancels, else
    // the system's message, or "The change was refused." when it gave none.
    QCoro::Task<> runAsAdmin(std::string script, std::string prompt);

    // ---- log texts ----
    // The last `bytes` bytes of the file (all of a shorter one) as text: a character the cut runs
    // through, or any other broken sequence, reads as the replacement character. "No log yet."
    // when the file cannot be opened; an empty file gives an empty text.
    static std::string tail(const std::filesystem::path& file, std::int64_t bytes);
    // A step's state as the support report writes it.
    static std::string words(const StepState& state);
    // Where support reports go: the app's packaging's address when it is one (it has an at
    // sign), else the built-in address.
    std::string supportAddress() const;

    static constexpr const char* cancelledSentence = "No password was given, so nothing was changed.";
    static constexpr const char* refusedSentence = "The change was refused.";
    static constexpr const char* reopenedLine =
        "Vesk for Mac opened again after it was quit: starting Vesk";
    static constexpr const char* wipeBusy = "Wiping Vesk's Linux";
    static constexpr const char* terminalNotReady = "The terminal could not be made ready: ";
    static constexpr const char* terminalDidNotOpen = "Terminal did not open: ";
    static constexpr const char* linuxTitle = "Vesk's Linux";
    static constexpr const char* containerTitle = "Vesk's core container";
    static constexpr double lookPause = 5;
    static constexpr double unknownLinksQuiet = 5;

    // ---- shown values of the tool modes ----
    // The tool modes (measuring the app, drawing its screens) put sample values into the observed
    // fields the views show. Each is assigned in memory only and announced like any change;
    // nothing is saved.
    void showFacts(std::optional<HostFacts> facts);
    void showChecks(std::vector<CheckResult> checks);
    void showDesired(DesiredState desired);
    void showSize(MachineSize size);
    void showRelayAddress(std::optional<std::string> address);
    void showLocalAddress(std::optional<std::string> address);
    void showSetup(std::optional<SetupState> state);
    void showSetupProblem(std::optional<std::string> problem);
    void showSetupNotice(std::optional<std::string> notice);
    void showWaitingYou(std::optional<std::map<std::string, std::string>> answers);
    void showNameWait(std::optional<NameWait> wait);
    // Reads the desired state from its file again, as the model holds it at start.
    void reloadDesired();

Q_SIGNALS:
    void desiredChanged();
    void snapshotChanged();
    void machineStatusChanged();
    void checksChanged();
    void sizeChanged();
    void stepsChanged();
    void busyChanged();
    void lastErrorChanged();
    void bootItemChanged();
    void claudeChanged();
    void givenUpChanged();
    void repairChanged();
    void registryNeededChanged();
    void leftoverChanged();
    void leftoverProblemChanged();
    void firstRunChanged();
    void supportNoteChanged();
    void publicAddressProblemChanged();
    void releaseChanged();
    void previousReleaseChanged();
    void updateStatusChanged();
    void factsChanged();
    void accountsChanged();
    void relayAddressChanged();
    void localAddressChanged();
    void backupLineChanged();
    void backupsChangedChanged();
    void setupChanged();
    void setupProblemChanged();
    void setupNoticeChanged();
    void setupWorkingChanged();
    void nameWaitChanged();
    void setupAPIMissingChanged();
    void waitingYouChanged();
    void wipePhaseChanged();
    void keepDataChanged();
    void wipeSayingChanged();
    void bringBackChanged();
    void keptProblemChanged();
    void wipeDoingChanged();
    void backupNoteChanged();
    void backupSavedChanged();
    void terminalNoteChanged();
    // A link arrived: the app comes to the front.
    void activateRequested();

private:
    friend class AppModelAccess;

    // Thrown into a coroutine that resumes after its model was destroyed, so that it ends without
    // touching the model.
    struct ModelGone {};

    // Assigns and announces only a real change.
    template <typename T, typename U>
    void set(T& field, U&& value, void (AppModel::*changed)()) {
        if (field == value) {
            return;
        }
        field = std::forward<U>(value);
        Q_EMIT(this->*changed)();
    }
    void setStep(SetupStep step, const StepState& state);

    // Runs `work` on the model's worker pool and resumes on the main thread with its result (or
    // its exception). `work` must not touch the model: it captures what it needs by value.
    // Name the work before awaiting it (auto work = [...] {...}; co_await runOff(std::move(work));):
    // g++ 12 copies the captures of a closure written inside a co_await operand shallowly, so
    // both copies free the same memory. For the same compiler, no braced list in a co_await
    // operand either.
    template <typename Result>
    class OffWork;
    template <typename Work>
    OffWork<std::invoke_result_t<Work>> runOff(Work work);
    // One outside program through the model's runner, on a worker.
    OffWork<CommandResult> runCommand(Command command);
    // Pauses the calling operation on the model's clock.
    QCoro::Task<> pause(double seconds);

    static QCoro::Task<> lookLoop(AppModel* model, std::shared_ptr<bool> alive,
                                  std::shared_ptr<ModelClock> clock);
    void summariseChecks();
    QCoro::Task<StackRelease> setUpRelease();
    QCoro::Task<> installTools();
    // The pinned downloads this computer's tools still need, read off the main thread.
    QCoro::Task<std::vector<ToolDownload>> outdatedToolDownloads();
    QCoro::Task<> makeMachine();
    // The stack step: sets the release and the stack files up, refuses to start over an earlier
    // install's data, pulls the images, brings a chosen kept copy back, starts the containers and
    // waits until the stack's page answers, with its words in the stack step. The callers pass
    // `firstTime`; nothing depends on it. `locked`: the setup run holds the change lock, without
    // which no kept copy is brought back. Throws SetupError with the sentence for the person, and
    // passes the release's and the stack files' errors through.
    QCoro::Task<> startStack(bool firstTime, bool locked);
    // The step's own operation (or the tests' stand-in for it); `locked` as for startStack.
    QCoro::Task<> stepOperation(SetupStep step, bool locked = false);
    // The body of a setup run; its callers hold settingUp.
    QCoro::Task<> setUpBody();
    // Runs `body` holding settingUp, then the setup run's body when `body` gives true; returns
    // at once while settingUp is held.
    QCoro::Task<> whileSettingUp(QCoro::Task<bool> (AppModel::*body)());
    QCoro::Task<bool> keepLeftoverBody();
    QCoro::Task<bool> startFreshBody();
    // What a setup run and a repair do before the setup run's body.
    QCoro::Task<bool> setUpFirst();
    QCoro::Task<bool> repairFirst();
    // The earlier install's data is settled: the stack counts as started, its step waits.
    void leftoverSettled();
    // Applies the own stack file again when the change lock is held; the sentence that ends the
    // operation's log line.
    QCoro::Task<std::string> applyOwnSaying(bool locked);
    // Starts the database service alone as a step of the model's supervisor and waits until it
    // answers: up to 24 checks, 5 s apart on the model's clock. False when the start failed or
    // no check passed.
    QCoro::Task<bool> startDatabase();
    // Logs why the containers did not start and gives the error the stack step throws.
    SetupError startFailed(const StartFailure& failure) const;
    // What the stack start hands the core's pull: runs each command as a logged step of the
    // model's supervisor, titled as the pull or the registry sign-out. Safe on any thread.
    Stack::Run pullRunner() const;
    // Whether the stack's images can be pulled without signing in, asked through `get`. Safe on
    // any thread.
    static std::function<bool()> publicImagesProbe(
        RegistryAccess::Get get = RegistryAccess::anonymousGet);
    // Progress words of bringing a kept copy back, callable from any thread: each shows in the
    // stack step, queued onto the main thread without waiting; nothing once the model is gone.
    Log bringBackProgress();
    // The wipe's progress, callable from any thread: queued onto the main thread into wipeDoing and
    // wipeSaying; nothing once the model is gone.
    LinuxWipe::Progress wipeProgress();
    QCoro::Task<> runWatchdog(const std::vector<std::string>& expected);
    QCoro::Task<> installBootDaemon();
    // Writes the script into the terminal folder and asks for a terminal on it.
    void openTerminal(const Command& command, const std::string& title, const std::string& name);
    QCoro::Task<std::unique_ptr<FileLock>> waitForLock(std::filesystem::path file, double timeout,
                                                       bool orNil);
    // The operations' frame; false when another operation was running and nothing ran. The body
    // learns whether the change lock was got.
    QCoro::Task<bool> operation(std::string words, std::function<QCoro::Task<>(bool locked)> body,
                                bool look = true);
    // One logged step of an operation, on a worker.
    OffWork<CommandResult> runStep(std::string title, Command command);
    // The release store's current and previous release and update status into the fields.
    void readReleaseStore(bool releases);
    // Saves the desired state; a failure leaves the new wish in the model for this run.
    void saveDesired(DesiredState desired);
    void refreshReleases();
    // The log function of the model's supervisors and flows: lines go to the app's log.
    Log appLog() const;

    AppEnvironment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QThreadPool pool_;
    int offWork_ = 0;

    DesiredState desired_;
    Snapshot snapshot_;
    Machine::Status machineStatus_;
    std::vector<CheckResult> checks_;
    MachineSize size_{4, 8, 80};
    std::map<SetupStep, StepState> steps_;
    std::optional<std::string> busy_;
    std::optional<std::string> lastError_;
    BootItem::State bootItem_{BootItem::State::off};
    ClaudeSignIn::State claude_{ClaudeSignIn::State::unknown()};
    std::vector<std::string> givenUp_;
    Repair repair_{Repair::nothing()};
    bool registryNeeded_{false};
    std::optional<Leftover::Found> leftover_;
    std::optional<std::string> leftoverProblem_;
    FirstRunState firstRun_{FirstRunState::unknown()};
    std::optional<std::string> supportNote_;
    std::optional<std::string> publicAddressProblem_;
    std::optional<StackRelease> release_;
    std::optional<StackRelease> previousRelease_;
    UpdateStatus updateStatus_;
    std::optional<HostFacts> facts_;
    AIAccounts accounts_;
    std::optional<std::string> relayAddress_;
    std::optional<std::string> localAddress_;
    std::optional<std::string> backupLine_;
    std::int64_t backupsChanged_{0};
    std::optional<SetupState> setup_;
    std::optional<std::string> setupProblem_;
    std::optional<std::string> setupNotice_;
    std::optional<std::string> setupWorking_;
    std::optional<NameWait> nameWait_;
    bool setupAPIMissing_{false};
    std::optional<std::map<std::string, std::string>> waitingYou_;
    WipePhase wipePhase_{WipePhase::confirm()};
    bool keepData_{true};
    std::optional<std::string> wipeSaying_;
    bool bringBack_{true};
    std::optional<std::string> keptProblem_;
    std::optional<LinuxWipe::Part> wipeDoing_;
    std::optional<std::string> backupNote_;
    bool backupSaved_{false};
    std::optional<std::string> terminalNote_;

    std::optional<std::string> setupCode_;
    std::optional<double> lastLook_;
    std::int64_t looks_ = 0;
    Watchdog watchdog_;
    // A look is carrying out the watchdog's actions; an overlapping look leaves them alone.
    bool watchdogActing_ = false;
    std::optional<KeptData::Copy> restoreFrom_;
    bool settingUp_ = false;
    // A confirmed quit is stopping Vesk: a second request waits for that stop.
    bool quitStopping_{false};
    // Tests replace a setup step's operation here.
    std::map<SetupStep, std::function<QCoro::Task<>()>> stepStandIns_;
    // Tests replace the stack updater's check here; it runs on a worker with `running`.
    std::function<StackUpdater::Outcome(bool running)> updaterStandIn_;
    // The generation of the public-name watch: each watchName() raises it, and a watch of an
    // older generation ends at its next look.
    std::uint64_t nameWatch_ = 0;
    static QCoro::Task<> nameWatchLoop(QPointer<AppModel> model, std::shared_ptr<bool> alive,
                                       std::shared_ptr<ModelClock> clock, std::uint64_t generation);
    // A burst of links the app does not know, so that a flood of them cannot fill the log: the
    // first is logged, the rest are counted and told in one line once the burst is over.
    void noteUnknownLink();
    void endUnknownLinks();
    static QCoro::Task<> unknownLinksWatch(QPointer<AppModel> model, std::shared_ptr<bool> alive,
                                           std::shared_ptr<ModelClock> clock);
    bool unknownLinksBurst_ = false;
    int unknownLinksSince_ = 0;
    double unknownLinkAt_ = 0; // on the model's clock
    // The stack updater's calls of the operations, each run on a worker; an empty one is the
    // operation's own updater. Tests replace them.
    struct UpdaterCalls {
        std::function<StackUpdater::Outcome()> goBack;
        std::function<std::optional<std::string>(bool force)> applyOwnIfChanged;
        std::function<StackUpdater::BackupResult(const std::string& level)> backup;
    };
    UpdaterCalls updaterCalls_;
};

// What runOff() gives to co_await: resumes the awaiting coroutine on the main thread once the
// worker is done. A plain awaiter rather than a coroutine, so that the work and its captures are
// never parameters of a coroutine frame.
template <typename Result>
class AppModel::OffWork {
public:
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr error;
    };

    OffWork(QFuture<std::shared_ptr<Outcome>> future, std::shared_ptr<bool> alive, int* counter)
        : future_(std::move(future)), alive_(std::move(alive)), counter_(counter) {}

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto* watcher = new QFutureWatcher<std::shared_ptr<Outcome>>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(future_);
    }
    Result await_resume() {
        if (!*alive_) {
            throw ModelGone{};
        }
        --*counter_;
        std::shared_ptr<Outcome> outcome = future_.result();
        if (outcome->error) {
            std::rethrow_exception(outcome->error);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*outcome->value);
        }
    }

private:
    QFuture<std::shared_ptr<Outcome>> future_;
    std::shared_ptr<bool> alive_;
    int* counter_;
};

template <typename Work>
AppModel::OffWork<std::invoke_result_t<Work>> AppModel::runOff(Work work) {
    using Result = std::invoke_result_t<Work>;
    using Outcome = typename OffWork<Result>::Outcome;
    ++offWork_;
    auto future = QtConcurrent::run(&pool_, [work = std::move(work)]() mutable {
        auto outcome = std::make_shared<Outcome>();
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome->value = true;
            } else {
                outcome->value.emplace(work());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        return outcome;
    });
    return OffWork<Result>(std::move(future), alive_, &offWork_);
}

} // namespace vesk
