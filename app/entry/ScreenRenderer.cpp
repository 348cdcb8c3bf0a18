/*
 * Draws each shot of the list twice, light and dark, into PNG files. The run prepares the model
 * once, then for each picture resets it, applies the shot's own changes, builds a new view, lets
 * the event loop run for a while and saves what the window shows. All pictures share one model and
 * one set of user defaults, so each stage must undo what the shot before it may have left. The
 * defaults and the desired state are put back only after the last picture.
 */
#include "app/entry/ScreenRenderer.h"

#include "app/entry/SamplePage.h"
#include "app/entry/ToolPictures.h"
#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/viewlogic/SettingsTab.h"
#include "core/foundation/Addresses.h"
#include "core/host/HostCheck.h"
#include "core/setup/AppWords.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <memory>

namespace vesk::ScreenRenderer {

namespace {

QString q(std::string_view text) {
    // The size is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

constexpr std::uint64_t gib = std::uint64_t(1) << 30;

// The sample Mac: a desktop with Apple silicon, 16 GB of memory, 8 processors and 437 GB free,
// which does not restart after a power failure and sleeps on mains power after a minute. The rest
// stays as read here; a version that could not be read (no Mac) reads as macOS 15.4, so that the
// pictures show what a Mac would.
HostFacts sampleMac(HostFacts facts) {
    facts.appleSilicon = true;
    facts.virtualizationAvailable = true;
    facts.memoryBytes = 16 * gib;
    facts.cpuCount = 8;
    // 437 × 2^30 bytes, the product written out.
    facts.freeDiskBytes = 469225177088;
    facts.restartsAfterPowerFailure = false;
    facts.isLaptop = false;
    facts.sleep.hasBattery = false;
    facts.sleep.acSleepMinutes = 1;
    facts.sleep.acKeptAwake = false;
    facts.sleep.sleepDisabled = false;
    if (facts.macOSMajor == 0) {
        facts.macOSMajor = 15;
        facts.macOSMinor = 4;
    }
    return facts;
}

} // namespace

QCoro::Task<Start> prepare(AppContext& context) {
    AppModel& model = context.model;
    co_await model.runChecks();
    if (model.facts()) {
        HostFacts changed = sampleMac(*model.facts());
        model.showFacts(changed);
        // The checks are run again on the changed facts, since those from runChecks describe the
        // real computer.
        model.showChecks(HostCheck::run(changed));
    }
    DesiredState desired = model.desired();
    desired.computerKind = ComputerKind::dedicated;
    model.showDesired(desired);
    model.showSize(model.room(ComputerKind::dedicated).recommended);
    model.showRelayAddress(sample().address);
    std::optional<std::string> local;
    // Without a reader, or when pick finds no address, the fixed one below is shown.
    if (const std::shared_ptr<MacFactsReader>& reader = model.environment().macFacts) {
        local = LocalAddress::pick(reader->interfaces());
    }
    model.showLocalAddress(local.value_or("192.168.1.23"));
    // Read afresh instead of reusing the copy above, so that anything the calls in between changed
    // in the desired state is not overwritten.
    desired = model.desired();
    desired.setupKind = SetupKind::connected;
    model.showDesired(desired);
    Start start;
    start.computerKind = model.desired().computerKind;
    start.size = model.size();
    co_return start;
}

QWidget* stage(AppContext& context, const Shot& shot, const Start& start) {
    AppModel& model = context.model;
    // From here to the size, the state an earlier shot's preparation may have changed is reset;
    // the shot's own preparation must come after it.
    model.showSetup(sample());
    model.showSetupProblem(std::nullopt);
    model.showSetupNotice(std::nullopt);
    model.showWaitingYou(std::nullopt);
    model.showNameWait(std::nullopt);
    DesiredState desired = model.desired();
    desired.computerKind = start.computerKind;
    model.showDesired(desired);
    model.showSize(start.size);

    if (shot.prepare) {
        shot.prepare();
    }

    // Read after the preparation, so that its changes to the desired state are kept and only
    // setupDone is overwritten.
    desired = model.desired();
    desired.setupDone = !shot.beforeSetup;
    model.showDesired(desired);
    // A shot with a step keeps the setup at the step it has; only one drawn bare and after setup
    // is marked finished.
    if (desired.setupDone && !shot.step) {
        if (std::optional<SetupState> finished = model.setup()) {
            finished->done = true;
            finished->step = "done";
            model.showSetup(finished);
        }
        model.syncAccounts();
    }
    // Written for every shot, so that the true set for one picture is false again in the next.
    context.defaults.setBool(q(AppWords::debugDetailsKey),
                             shot.name == QStringLiteral("settings-debug"));

    // Built last, so that the view finds the shot's state already in place when it is constructed.
    QWidget* view = shot.make();
    if (shot.step) {
        view = new Page(*shot.step, view);
    }
    return view;
}

std::unique_ptr<QWidget> frame(QWidget* view, int width, int height, bool dark) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view->setParent(window.get());
    // Full width; a view shorter than the picture sits at the top, as a window shows it.
    layout->addWidget(view, 0, Qt::AlignTop);
    window->setFixedSize(width, height);
    Appearance::force(window.get(), dark ? Night::Look::dark : Night::Look::light);
    window->show();
    layout->activate();
    return window;
}

void write(QWidget* view, int width, int height, bool dark, const QString& file, double settle) {
    // The window is the view's parent, so both are gone when this returns and the view cannot be
    // used again.
    std::unique_ptr<QWidget> window = frame(view, width, height, dark);

    QEventLoop loop;
    // A settle of 0.4 waits 400 ms; a negative one counts as 0. The loop has to run here for
    // timers and queued events to reach the view before it is drawn.
    QTimer::singleShot(int(std::lround(std::max(0.0, settle) * 1000)), &loop, &QEventLoop::quit);
    loop.exec();

    ToolPictures::save(ToolPictures::draw(*window), file);
    window->close();
}

// The folder is taken by value so that it survives the suspension below; the context is a
// reference and must outlive the task.
QCoro::Task<> run(QString folder, AppContext& context, double settle) {
    QDir().mkpath(folder);
    const Start start = co_await prepare(context);
    const std::vector<Shot> list = shots(context);
    const QDir into(folder);
    for (const Shot& shot : list) {
        for (const bool dark : {false, true}) {
            // Staged anew for each look, because write destroys the view; a shot's preparation
            // therefore runs twice.
            QWidget* view = stage(context, shot, start);
            const QString file =
                into.filePath(shot.name + (dark ? QStringLiteral("-dark.png")
                                                : QStringLiteral("-light.png")));
            write(view, widthOf(shot), shot.height, dark, file, settle);
        }
    }
    context.defaults.remove(q(AppWords::debugDetailsKey));
    context.defaults.remove(q(SettingsTabs::key));
    context.model.reloadDesired();
    const std::string line = "rendered " + std::to_string(list.size() * 2) + " screens to " +
                             QFileInfo(folder).absoluteFilePath().toStdString() + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace vesk::ScreenRenderer
