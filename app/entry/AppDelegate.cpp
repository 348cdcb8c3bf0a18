/*
 * Starts the tool modes, passes opened links to the model and decides how the app quits. The
 * asynchronous work runs in detached coroutines on the event loop, so flags on the delegate keep
 * runs from overlapping: one for draining links, one for a stop under way and one for a quit
 * already made. A quit request goes through QuitRules, which either ends the app directly or leads
 * to the question box. A confirmed answer may first wait for the model to stop, and every route to
 * the quit hook passes through quit().
 */
#include "app/entry/AppDelegate.h"

#include "app/entry/ToolModeCalls.h"
#include "app/model/AppModel.h"
#include "app/platform/AppUpdater.h"
#include "app/viewlogic/MenuRules.h"
#include "app/viewlogic/QuitRules.h"
#include "app/views/AppEvents.h"
#include "app/views/WindowRouter.h"
#include "core/setup/AppWords.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace vesk {

namespace {

// A QCoro task starts running when it is called, and dropping the returned object does not cancel
// it. The coroutine therefore carries on after this function returns, and must look after its own
// lifetime.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

AppDelegate::AppDelegate(AppContext& context, QStringList arguments, Hooks hooks, QObject* parent)
    : QObject(parent), context_(context), arguments_(std::move(arguments)),
      hooks_(std::move(hooks)) {
    // Each hook is filled in on its own, so a caller can replace one and keep the defaults for the
    // rest.
    if (!hooks_.quit) {
        hooks_.quit = [] { QCoreApplication::quit(); };
    }
    if (!hooks_.exit) {
        hooks_.exit = [](int status) { QCoreApplication::exit(status); };
    }
    if (!hooks_.measureCPU) {
        hooks_.measureCPU = &ToolModeCalls::measureCPU;
    }
    if (!hooks_.renderScreens) {
        hooks_.renderScreens = &ToolModeCalls::renderScreens;
    }
    if (!hooks_.relaunching) {
        hooks_.relaunching = [] { return AppUpdater::relaunching.load(); };
    }
}

AppDelegate::~AppDelegate() {
    // The box is created without a parent, so nothing else deletes it if the delegate goes first.
    // The pointer is null when the box has already closed, and deleting null does nothing.
    delete question_.data();
}

void AppDelegate::finishLaunching() {
    if (std::optional<std::filesystem::path> folder =
            MenuRules::folderAfter(arguments_, QLatin1String(CPUMeasure::flag))) {
        launch(runTool(hooks_.measureCPU, *folder));
    } else if (std::optional<std::filesystem::path> shots =
                   MenuRules::folderAfter(arguments_, QLatin1String(ScreenRenderer::flag))) {
        launch(runTool(hooks_.renderScreens, *shots));
    }
}

// Both parameters are taken by value so that they live in the coroutine's frame; the caller's
// folder is a local that is gone once the tool mode suspends.
QCoro::Task<> AppDelegate::runTool(ToolMode mode, std::filesystem::path folder) {
    QPointer<AppDelegate> self(this);
    // Copied before the wait, so that ending the process does not need the delegate to be alive
    // still.
    std::function<void(int)> exit = hooks_.exit;
    // A tool mode ends the process with status 0 whatever happened inside it.
    try {
        co_await mode(std::move(folder), context_);
    } catch (...) {
    }
    exit(0);
}

void AppDelegate::reopen() {
    Q_EMIT context_.events.showSetup();
}

void AppDelegate::openLinks(const QStringList& links) {
    for (const QString& link : links) {
        links_.push_back(link.toStdString());
    }
    // A drain under way picks up what was just appended. If c arrives while a is being opened and
    // b waits, the one loop opens a, b, c.
    if (!draining_) {
        launch(drainLinks());
    }
}

QCoro::Task<> AppDelegate::drainLinks() {
    QPointer<AppDelegate> self(this);
    AppModel& model = context_.model;
    draining_ = true;
    // The delegate may be destroyed during the wait below, so self is tested before links_ is
    // touched on each turn.
    while (self && !links_.empty()) {
        std::string link = std::move(links_.front());
        // Taken off the queue before the wait, because openLinks() may append to it in the
        // meantime.
        links_.pop_front();
        co_await model.open(std::move(link));
    }
    if (self) {
        draining_ = false;
    }
}

void AppDelegate::requestQuit() {
    // A confirmed quit is stopping Vesk and ends the app when that is done: a further request
    // from the person waits for it, rather than quitting in the middle of the stop.
    if (stopping_ && !systemQuitting_) {
        return;
    }
    const QuitRules::Facts facts{quitConfirmed_, systemQuitting_, hooks_.relaunching(),
                                 context_.model.desired().setupDone};
    if (!QuitRules::asks(facts)) {
        quit();
        return;
    }
    ask();
}

void AppDelegate::systemQuit() {
    // Set before the request, so that it gets past the stopping_ check even while a confirmed quit
    // is waiting.
    systemQuitting_ = true;
    requestQuit();
}

QMessageBox* AppDelegate::quitQuestion() const {
    return question_.data();
}

void AppDelegate::ask() {
    context_.windows.activate();
    // The pointer clears itself when the box is deleted on closing, so a repeated request raises
    // the open box and a later one builds a new box.
    if (question_) {
        question_->show();
        question_->raise();
        question_->activateWindow();
        return;
    }
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Vesk for Mac"));
    box->setText(words(AppWords::quitQuestion));
    // Has to come before the lookup below, since the message box creates that label only when it
    // is given an informative text.
    box->setInformativeText(words(AppWords::quitMeans));
    // The long explanation reads better in a wider box than the default one.
    if (auto* means = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        means->setMinimumWidth(380);
    }
    QPushButton* stop = box->addButton(words(AppWords::quitButton), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return cancels: quitting stops Vesk, so it takes a deliberate press.
    stop->setAutoDefault(false);
    stop->setDefault(false);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* chosen) {
        // The facts are gathered again at the click, because a system quit or a relaunch may have
        // begun while the box was open.
        const QuitRules::Facts facts{quitConfirmed_, systemQuitting_, hooks_.relaunching(),
                                     context_.model.desired().setupDone};
        switch (QuitRules::reply(facts, chosen == stop)) {
        case QuitRules::Reply::now:
            quit();
            break;
        case QuitRules::Reply::later:
            quitConfirmed_ = true;
            launch(stopThenQuit());
            break;
        case QuitRules::Reply::cancel:
            break;
        }
    });
    question_ = box;
    box->open();
}

QCoro::Task<> AppDelegate::stopThenQuit() {
    QPointer<AppDelegate> self(this);
    AppModel& model = context_.model;
    stopping_ = true;
    // The model waits for an operation under way before it stops Vesk; the event loop keeps
    // running meanwhile, with the busy words on screen.
    try {
        co_await model.stopForQuit();
    } catch (...) {
    }
    // Tested because the delegate may have been destroyed during the wait. A failed stop arrives
    // here too, so the app still quits.
    if (self) {
        stopping_ = false;
        self->quit();
    }
}

void AppDelegate::quit() {
    if (quitting_) {
        return;
    }
    // Set before the box is closed and the hook runs, so that a second call, even one made from
    // inside them, returns at once.
    quitting_ = true;
    if (question_) {
        question_->close();
    }
    hooks_.quit();
}

} // namespace vesk
