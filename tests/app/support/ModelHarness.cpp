/*
 * Builds an AppModel on fakes in a temporary home and drives it without a running event loop.
 * make() copies the world's fields into an AppEnvironment, creates the model and ties the fake
 * clock to settle(), so each coroutine woken by advance() runs on to its next wait. drop() undoes
 * that tie before the model goes. Fields must be set before make(), though a fake's own members
 * can still be changed afterwards through the shared pointers.
 */
#include "tests/app/support/ModelHarness.h"

#include "core/releases/ReleaseStore.h"
#include "tests/support/ReleaseSigner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

#include <fstream>
#include <thread>

namespace vesk::test {

void settle(const AppModel& model) {
    // Only a guard against work that never ends: a flow on the stand-in Mac takes seconds alone
    // and many times that on a machine busy with the rest of the suite.
    QDeadlineTimer deadline(240000);
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Deferred deletes normally wait for control to return to an event loop; none runs here,
        // so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (model.pendingOffWork() == 0) {
            // Anything the last round posted runs before the model counts as settled.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The round just delivered may have handed new work to a worker, so an idle count is
            // trusted only when it holds after that round too.
            if (model.pendingOffWork() == 0) {
                return;
            }
        }
        // Work is running on a worker: let it finish.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "the model's work on workers did not finish";
}

ModelWorld::ModelWorld() : bootItemFile(home.path() / "LaunchDaemons" / "vesk.mac.hostd.plist") {}

// Dropping here, not leaving it to member destruction, runs the leftover coroutines while the home
// and the fakes still exist.
ModelWorld::~ModelWorld() {
    drop();
}

AppEnvironment ModelWorld::environment() const {
    AppEnvironment environment{paths()};
    environment.runner = runner;
    environment.clock = clock;
    environment.admin = admin;
    environment.macFacts = macFacts;
    // A real downloader wins over the fake whenever a test has set one.
    environment.downloader = realDownloader ? realDownloader : downloader;
    environment.appUpdater = appUpdater;
    environment.urlOpener = urlOpener;
    environment.mailComposer = mailComposer;
    environment.fileRevealer = fileRevealer;
    environment.bundle = bundle;
    environment.terminalOpener = terminalOpener;
    environment.runtimeFolder = runtimeFolder;
    environment.bootItemFile = bootItemFile;
    environment.userName = userName;
    environment.outdatedTools = outdatedTools;
    environment.healthGet = healthGet;
    environment.registryGet = registryGet;
    environment.toolMode = toolMode;
    return environment;
}

// With settleFirstLook false the model is returned before its first look has been run to a stop,
// so a test can watch it from the start.
AppModel& ModelWorld::make(bool settleFirstLook) {
    drop();
    model_ = std::make_unique<AppModel>(environment());
    AppModel* made = model_.get();
    // The clock holds a bare pointer to the model and may be shared beyond it, hence drop() must
    // clear this hook before destroying the model.
    clock->afterWake = [made] { settle(*made); };
    if (settleFirstLook) {
        settle(*made);
    }
    return *made;
}

void ModelWorld::drop() {
    if (!model_) {
        return;
    }
    clock->afterWake = nullptr;
    model_.reset();
    // Coroutines that awaited work of the dropped model end now, without touching it.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void ModelWorld::installTools() const {
    home.script(std::filesystem::relative(paths().tool("colima"), home.path()), "exit 0\n");
}

// The release is read back from the store, so the compose file on disk holds exactly what the
// store accepts as current. A payload the store rejects throws here instead of failing later in a
// test.
void ModelWorld::installRelease(const nlohmann::json& payload) const {
    ReleaseStore store{paths(), ReleaseCheck::trustedKeys(), AppInfo::version,
                       ReleaseCheck::registries()};
    store.makeCurrent(ReleaseSigner().document(payload));
    std::optional<StackRelease> current = store.current();
    if (!current) {
        throw std::runtime_error("the tests' release does not verify");
    }
    home.write(std::filesystem::relative(paths().stackFile(), home.path()), current->compose);
}

void ModelWorld::writeBootItem() const {
    std::filesystem::create_directories(bootItemFile.parent_path());
    std::ofstream(bootItemFile) << "<plist/>\n";
}

// A missing log gives an empty list. "2025-01-31T09:15:00Z started" becomes "started", while a
// line of twenty-one characters or fewer is kept whole.
std::vector<std::string> ModelWorld::appLog() const {
    std::vector<std::string> lines;
    std::ifstream in(paths().appLog());
    std::string line;
    while (std::getline(in, line)) {
        // "2025-01-31T09:15:00Z " is twenty-one characters.
        lines.push_back(line.size() > 21 ? line.substr(21) : line);
    }
    return lines;
}

} // namespace vesk::test
