// Links of the app's own scheme, the person's own public address and the install's own stack
// file.
#include "app/model/AppModel.h"
#include "app/model/OperationUpdater.h"

#include "core/releases/ReleaseCheck.h"
#include "core/releases/ReleaseStore.h"
#include "core/setup/FirstRun.h"
#include "core/stack/Stack.h"
#include "core/stack/StackFiles.h"

#include <QPointer>

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr const char* addressBusy = "Applying your own address";
constexpr const char* ownStackBusy = "Applying Vesk's own stack file";
constexpr const char* addressApplied = "Applying the stack with the address: ";
constexpr const char* ownStackApplied = "Applying Vesk's own stack file: ";
constexpr const char* nothingChanged = "nothing changed";
constexpr const char* unknownLink = "Ignored a link the app does not know";

} // namespace

// Whatever the link holds, the app is asked to come forward first. Only a link with an install
// code, opened before setup is done, changes a file; the other cases leave just a line in the log
// or a count.
QCoro::Task<> AppModel::open(std::string link) {
    Q_EMIT activateRequested();
    const fs::path log = env_.paths.appLog();
    std::optional<std::string> code = InstallCodeLink::code(link);
    if (!code) {
        noteUnknownLink();
        co_return;
    }
    // Once set up, the code is dropped without being stored.
    if (desired_.setupDone) {
        append("Ignored an install code: none is needed", log);
        co_return;
    }
    // The code is the person's own: it goes into stack.env and never into a line of the log.
    std::optional<std::string> problem;
    try {
        StackFiles::setInstallCode(*code, env_.paths);
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (problem) {
        append("Could not keep the install code from Quayside's page: " + *problem, log);
        co_return;
    }
    append("Kept an install code from Quayside's page (optional; none is needed)", log);
}

// The first unknown link of a burst is logged and starts the watch; those that follow are only
// counted, so a flood cannot fill the log. Five links in quick succession give one line at once
// and later "Ignored 4 more links the app does not know".
void AppModel::noteUnknownLink() {
    // Set before the burst is looked at, so that links which are only counted also put off its
    // end.
    unknownLinkAt_ = env_.clock->now();
    if (unknownLinksBurst_) {
        ++unknownLinksSince_;
        return;
    }
    unknownLinksBurst_ = true;
    append(unknownLink, env_.paths.appLog());
    // The watch is not awaited and may outlast the model, so it is given a guarded pointer, the
    // alive flag and the clock rather than the model itself.
    unknownLinksWatch(QPointer<AppModel>(this), alive_, env_.clock);
}

// A burst of one link adds no second line. Both fields are reset together, so that the next
// unknown link is logged and starts a watch of its own.
void AppModel::endUnknownLinks() {
    if (unknownLinksSince_ > 0) {
        append("Ignored " + std::to_string(unknownLinksSince_) + " more " +
                   (unknownLinksSince_ == 1 ? "link" : "links") + " the app does not know",
               env_.paths.appLog());
    }
    unknownLinksBurst_ = false;
    unknownLinksSince_ = 0;
}

QCoro::Task<> AppModel::unknownLinksWatch(QPointer<AppModel> model, std::shared_ptr<bool> alive,
                                          std::shared_ptr<ModelClock> clock) {
    // The burst is over once a quiet spell has passed since its latest link: each wake sleeps
    // only what is left of the spell that the latest link began.
    for (;;) {
        // Were the quiet spell 10 seconds, a link at 100 would make the watch sleep until 110. If
        // another came at 104, it would wake with 104 + 10 - 110 = 4 seconds left and sleep again
        // until 114.
        const double left = model->unknownLinkAt_ + unknownLinksQuiet - clock->now();
        if (left <= 0) {
            break;
        }
        // The sleep gets a bare pointer to the flag. The shared pointer held by this coroutine
        // keeps the flag in being even when the model goes meanwhile.
        co_await clock->sleep(left, alive.get());
        // A model that goes tells its count itself.
        if (!*alive || !model) {
            co_return;
        }
    }
    model->endUnknownLinks();
}

// Checks the typed address, writes it to the settings, then applies it to the stack. A problem in
// either of the first two steps is shown in publicAddressProblem_ and ends the method before the
// stack is touched.
QCoro::Task<> AppModel::savePublicAddress(std::string typed) {
    set(publicAddressProblem_, std::optional<std::string>(), &AppModel::publicAddressProblemChanged);
    StackFiles::TypedAddress checked = StackFiles::publicAddress(typed);
    if (checked.problem) {
        set(publicAddressProblem_, checked.problem, &AppModel::publicAddressProblemChanged);
        co_return;
    }
    std::optional<std::string> problem;
    try {
        StackFiles::setPublicAddress(checked.address, env_.paths);
    } catch (const std::exception& error) {
        problem = std::string("The settings file could not be written: ") + error.what();
    }
    if (problem) {
        set(publicAddressProblem_, problem, &AppModel::publicAddressProblemChanged);
        co_return;
    }
    // A check that passes without an address means going back to the Mac's own, and the log says
    // so.
    append("Your own address is now " + checked.address.value_or("this Mac's own"),
           env_.paths.appLog());

    auto body = [this](bool locked) -> QCoro::Task<> {
        // With no release known, or one that is not guarded, the stack is started again with a
        // plain up. Only a guarded release goes through the updater.
        if (!release_ || !release_->isGuarded()) {
            auto up = runStep("Starting Vesk's containers with the address", Stack(env_.paths).up());
            co_await up;
            co_return;
        }
        QCoro::Task<std::string> saying = applyOwnSaying(locked);
        std::string said = co_await std::move(saying);
        append(addressApplied + said, env_.paths.appLog());
    };
    QCoro::Task<bool> ran = operation(addressBusy, std::move(body));
    co_await std::move(ran);
    // Read again whatever the operation answered, since its result is not looked at here.
    readReleaseStore(false);
}

// The updater's half of savePublicAddress on its own: no setting is written first, and release_ is
// not asked whether it is guarded.
QCoro::Task<> AppModel::applyOwnStack() {
    auto body = [this](bool locked) -> QCoro::Task<> {
        QCoro::Task<std::string> saying = applyOwnSaying(locked);
        std::string said = co_await std::move(saying);
        append(ownStackApplied + said, env_.paths.appLog());
    };
    QCoro::Task<bool> ran = operation(ownStackBusy, std::move(body));
    co_await std::move(ran);
    readReleaseStore(false);
}

// Gives back words for the log line of its two callers. Without the change lock the updater is not
// called and the words say that another change is under way; an updater with nothing to tell
// becomes "nothing changed".
QCoro::Task<std::string> AppModel::applyOwnSaying(bool locked) {
    if (!locked) {
        co_return std::string(anotherChange);
    }
    // As with backups, a call set in updaterCalls_ stands in for the real updater, and the work
    // holds copies so that it does not lean on the model while it runs.
    auto applyWork = [paths = env_.paths, runner = env_.runner, clock = env_.clock, log = appLog(),
                      call = updaterCalls_.applyOwnIfChanged] {
        if (call) {
            return call(true);
        }
        return operationUpdater(paths, *runner, clock->blocking(), log).applyOwnIfChanged(true);
    };
    std::optional<std::string> sentence = co_await runOff(std::move(applyWork));
    co_return sentence.value_or(nothingChanged);
}

} // namespace vesk
