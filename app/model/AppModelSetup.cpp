// The setup run and its steps: the first release, the pinned tools, the Linux machine.
#include "app/model/AppModel.h"

#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/setup/SetupWords.h"
#include "core/stack/StackFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The keys, version and registries here are the ones setUpRelease() hands to verify(), so the
// store and that check judge a document by the same measures.
ReleaseStore releaseStore(const Paths& paths) {
    return ReleaseStore{paths, ReleaseCheck::trustedKeys(), AppInfo::version,
                        ReleaseCheck::registries()};
}

// No path, a file that does not open and a read that breaks off all give nothing, so half a
// document never passes for a whole one. An empty file gives an empty string.
std::optional<std::string> readDocument(const std::optional<fs::path>& file) {
    if (!file) {
        return std::nullopt;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// The file name a download keeps: the last component of its address's path. A name that could
// leave the downloads folder or hide as a dot file gives way to the tool's own name.
std::string downloadName(const ToolDownload& download) {
    std::string path = download.url;
    std::size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    // The query goes first because it may hold slashes of its own. A path of /v2/tool.tar.gz?x=a/b
    // becomes /v2/tool.tar.gz and gives tool.tar.gz, while a path ending in a slash gives an empty
    // name and so the tool's own.
    path = path.substr(0, path.find_first_of("?#"));
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty() || name.front() == '.') {
        return download.name;
    }
    return name;
}

// Rounds down, so 0.426 shows as 42% and 0.999 as 99%. The words have to stay at the end: the
// progress handler in installTools() knows its download by them.
std::string percentWords(double fraction, const std::string& words) {
    // A downloader's odd report (below 0, above 1, not a number) never shows as such.
    double clamped = fraction >= 0 ? std::min(fraction, 1.0) : 0.0;
    return std::to_string(static_cast<int>(std::floor(clamped * 100))) + "%. " + words;
}

} // namespace

QCoro::Task<> AppModel::setUp() {
    co_await whileSettingUp(&AppModel::setUpFirst);
}

// Stands where repairFirst() stands for a repair. That one puts steps back to waiting; a plain
// setup has nothing to reset and keeps the steps already settled.
QCoro::Task<bool> AppModel::setUpFirst() {
    co_return true;
}

// Takes the steps in order and skips the settled ones, so a later run does only what is left. A
// failed step ends the body before setupDone is set.
QCoro::Task<> AppModel::setUpBody() {
    set(lastError_, std::optional<std::string>(), &AppModel::lastErrorChanged);
    auto settled = [this](SetupStep step) {
        auto entry = steps_.find(step);
        return entry != steps_.end() && entry->second.settled();
    };
    // This step does not go through run(), so an exception from it is not turned into a failed
    // step but leaves this body.
    if (!settled(SetupStep::check)) {
        // Only reads facts about this computer: no lock.
        co_await stepOperation(SetupStep::check);
        if (!settled(SetupStep::check)) {
            co_return;
        }
    }
    // The signIn step is not in this list, so an unfinished sign-in does not keep setupDone from
    // being set.
    for (SetupStep step :
         {SetupStep::tools, SetupStep::machine, SetupStep::boot, SetupStep::stack}) {
        if (settled(step)) {
            continue;
        }
        co_await run(step);
        auto entry = steps_.find(step);
        if (entry != steps_.end() && entry->second.which == StepState::Case::failed) {
            co_return;
        }
    }
    DesiredState desired = desired_;
    desired.setupDone = true;
    set(desired_, desired, &AppModel::desiredChanged);
    try {
        desired_.save(env_.paths);
    } catch (const std::exception&) {
        // Setup counts as done for this run of the app; the next start reads the old file.
    }
    set(repair_, Repair::nothing(), &AppModel::repairChanged);
    co_await readSetup();
    // Without the setup API, the first-run state and the accounts are read one by one instead.
    if (setupAPIMissing_) {
        co_await checkFirstRun();
        co_await readAccounts();
    }
    co_await readAddresses();
}

// Runs one step under the change lock and turns its exception into a failed step, the last error
// and a log line. setUpBody() learns of the failure from steps_, not from an exception.
QCoro::Task<> AppModel::run(SetupStep step) {
    std::unique_ptr<FileLock> lock = co_await takeLock(env_.paths.lockFile(), setupLockTimeout);
    // A lock that was not had in time does not stop the step. It runs with locked false, and of
    // the steps only startStack() is told.
    const bool locked = lock && lock->lock(0);
    std::optional<std::string> failure;
    try {
        co_await stepOperation(step, locked);
    } catch (const ModelGone&) {
        // The failure handling below writes to the model, so it must not run once the model is
        // gone.
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        setStep(step, StepState::failed(*failure));
        set(lastError_, failure, &AppModel::lastErrorChanged);
        append(std::string(title(step)) + " failed: " + *failure, env_.paths.appLog());
    }
    if (lock) {
        lock->unlock();
    }
}

QCoro::Task<> AppModel::stepOperation(SetupStep step, bool locked) {
    auto standIn = stepStandIns_.find(step);
    if (standIn != stepStandIns_.end()) {
        // The function is copied into this frame because a coroutine lambda keeps its captures in
        // the function object, which has to live until the awaited task ends, even if the map
        // changes meanwhile.
        std::function<QCoro::Task<>()> operation = standIn->second;
        co_await operation();
        co_return;
    }
    switch (step) {
    case SetupStep::check:
        co_await runChecks();
        break;
    case SetupStep::tools:
        co_await installTools();
        break;
    case SetupStep::machine:
        co_await makeMachine();
        break;
    case SetupStep::boot:
        co_await installBootDaemon();
        break;
    case SetupStep::stack:
        co_await startStack(true, locked);
        break;
    case SetupStep::signIn:
        co_await openVeskPages();
        break;
    }
}

// Gives the release that setup installs: the store's current one if there is one, otherwise the
// document firstRelease() comes back with. On that second way, having no document and having one
// that fails the check end in the same sentence.
QCoro::Task<StackRelease> AppModel::setUpRelease() {
    const Paths paths = env_.paths;
    ReleaseStore store = releaseStore(paths);
    if (std::optional<StackRelease> current = store.current()) {
        co_return *current;
    }
    std::optional<std::string> bundled =
        readDocument(env_.bundle ? env_.bundle->releaseDocument() : std::nullopt);
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    // Work given to runOff() captures copies and not the model, because the model may go while the
    // work still runs.
    auto firstWork = [paths, runner, log, bundled] {
        return Supervisor(paths, *runner, log).updater().firstRelease(bundled);
    };
    std::optional<std::string> document = co_await runOff(std::move(firstWork));
    if (!document) {
        throw SetupError(noReleaseSentence);
    }
    StackRelease release;
    try {
        // The check comes before makeCurrent(), so a document that fails it never becomes the
        // current release.
        release = ReleaseCheck::verify(*document, ReleaseCheck::trustedKeys(), AppInfo::version,
                                       ReleaseCheck::registries());
    } catch (const std::exception&) {
        throw SetupError(noReleaseSentence);
    }
    store.makeCurrent(*document);
    append("Set up with " + release.name() + ", release " + std::to_string(release.version) + " (" +
               StackRelease::label(release.version) + ")",
           paths.appLog());
    co_return release;
}

QCoro::Task<std::vector<ToolDownload>> AppModel::outdatedToolDownloads() {
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    auto outdatedTools = env_.outdatedTools;
    auto planWork = [paths, runner, outdatedTools] {
        std::map<std::string, std::string> installed =
            ToolInstaller(paths, *runner).installedVersions();
        // A function set in the environment takes the place of the manifest's own comparison.
        return outdatedTools ? outdatedTools(installed)
                             : ToolManifest::outdated(installed, thisMac());
    };
    co_return co_await runOff(std::move(planWork));
}

// Fetches and installs the outdated tools one after another; with none outdated the step is done
// at once. An exception ends the loop, but tools already installed stay, and a later run asks
// afresh which are outdated.
QCoro::Task<> AppModel::installTools() {
    const Paths paths = env_.paths;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    std::vector<ToolDownload> downloads = co_await outdatedToolDownloads();

    const auto count = static_cast<std::int64_t>(downloads.size());
    std::int64_t position = 0;
    for (const ToolDownload& download : downloads) {
        ++position;
        const std::string words = SetupWords::downloading(download, position, count);
        setStep(SetupStep::tools, StepState::running(words));

        const fs::path file = paths.downloads() / downloadName(download);
        std::shared_ptr<Downloader> downloader = env_.downloader;
        if (!downloader) {
            throw SetupError("The download of " + SetupWords::name(download) +
                             " could not be started.");
        }
        // Progress comes from the download's thread; the words change on the main thread, and
        // only while the model is there and the step still shows this download.
        QPointer<AppModel> model(this);
        Downloader::Progress progress = [model, words](double fraction) {
            // The application object is the receiver, not the model, since the model may be gone
            // when the call is queued. The guarded pointer is then tested on the main thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, words, fraction] {
                    if (!model) {
                        return;
                    }
                    // A queued report can arrive after its download has ended. By then the step
                    // shows the installing words or the next download's, the ending no longer
                    // matches and the report is dropped. The ending is compared, not the whole,
                    // because an earlier report has already put something like "42%. " in front.
                    auto entry = model->steps_.find(SetupStep::tools);
                    if (entry == model->steps_.end() ||
                        entry->second.which != StepState::Case::running ||
                        !entry->second.words.ends_with(words)) {
                        return;
                    }
                    // Built from the bare words and not from what the step shows, so percentages
                    // do not pile up.
                    model->setStep(SetupStep::tools,
                                   StepState::running(percentWords(fraction, words)));
                },
                Qt::QueuedConnection);
        };
        const std::string address = download.url;
        auto fetchWork = [downloader, address, file, progress] {
            return downloader->fetch(address, file, progress);
        };
        fs::path fetched = co_await runOff(std::move(fetchWork));

        setStep(SetupStep::tools,
                StepState::running(SetupWords::installing(download, position, count)));
        auto installWork = [paths, runner, fetched, download] {
            ToolInstaller(paths, *runner).install(fetched, download);
        };
        co_await runOff(std::move(installWork));
        std::error_code ignored;
        // The tool is installed by now, so a download that cannot be removed does not fail the
        // step.
        fs::remove(fetched, ignored);
        append("Installed " + download.name + " " + download.version, paths.appLog());
    }
    setStep(SetupStep::tools, StepState::done(std::string(SetupWords::toolsDone)));
}

// Puts the release's stack files in place, starts or makes the machine, and then tests that it
// does not see the Mac's folders. The size is stored and the step marked done only after that
// test.
QCoro::Task<> AppModel::makeMachine() {
    const Paths paths = env_.paths;
    StackRelease release = co_await setUpRelease();
    StackFiles::install(release.compose, paths, stackPort);

    const Machine machine(paths, thisMac());
    // One copy serves the whole step. size_ can change during the waits below, and the create
    // command, the error text, the stored size and the closing words have to name the same
    // numbers.
    const MachineSize size = size_;
    std::shared_ptr<ProcessRunner> runner = env_.runner;
    Log log = appLog();
    // A machine left by an earlier run is started and not made again, so setup can go on after a
    // later step has failed.
    if (machine.exists()) {
        setStep(SetupStep::machine, StepState::running(machineStartWords));
        Command start = machine.start();
        auto startWork = [paths, runner, log, start] {
            return Supervisor(paths, *runner, log).step(machineStartWords, start);
        };
        CommandResult result = co_await runOff(std::move(startWork));
        if (!result.ok()) {
            throw SetupError(machineNotStarted);
        }
    } else {
        setStep(SetupStep::machine, StepState::running(SetupWords::makingMachine(size)));
        Command create = machine.create(size);
        auto createWork = [paths, runner, log, create] {
            return Supervisor(paths, *runner, log).step(machineMakeTitle, create);
        };
        CommandResult result = co_await runOff(std::move(createWork));
        if (!result.ok()) {
            throw SetupError("The Linux machine could not be made. Check that this Mac has " +
                             std::to_string(size.diskGiB) +
                             " GB of disk free and is online, then press Try again.");
        }
    }

    // A listing that fails or times out counts as not seeing the Mac's folders: in a sound
    // machine it is meant to fail.
    CommandResult listing = co_await runCommand(machine.listsMacFolders());
    // A sentence here means the listing did show the Mac's folders. The step then fails before the
    // size is stored, and the machine itself is left as it is.
    if (std::optional<std::string> sentence = Machine::sharedFolders(listing)) {
        append(macFoldersLine, paths.appLog());
        throw SetupError(*sentence);
    }

    DesiredState desired = desired_;
    desired.size = size;
    set(desired_, desired, &AppModel::desiredChanged);
    try {
        desired_.save(paths);
    } catch (const std::exception&) {
        // The machine is there either way; the next run stores the size again.
    }
    setStep(SetupStep::machine,
            StepState::done(std::to_string(size.cpus) + " cores, " +
                            std::to_string(size.memoryGiB) + " GB of memory, up to " +
                            std::to_string(size.diskGiB) + " GB of disk"));
}

} // namespace vesk
