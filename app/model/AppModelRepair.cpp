// The repair that runs the setup steps again, and the stack's own first-run pages.
#include "app/model/AppModel.h"

#include "core/stack/Stack.h"

namespace vesk {

namespace {

// The port as the address builders take it; anything outside a port's range stays outside it.
int pagePort(std::int64_t port) {
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}

} // namespace

QCoro::Task<> AppModel::repairNow() {
    if (busy_ || settingUp_) {
        co_return;
    }
    co_await whileSettingUp(&AppModel::repairFirst);
    co_await refresh();
}

QCoro::Task<bool> AppModel::repairFirst() {
    for (SetupStep step : {SetupStep::tools, SetupStep::machine, SetupStep::stack}) {
        setStep(step, StepState::waiting());
    }
    co_await readBootItem(true);
    if (bootItem_ != BootItem::State::on) {
        setStep(SetupStep::boot, StepState::waiting());
    }
    watchdog_ = Watchdog();
    set(givenUp_, std::vector<std::string>(), &AppModel::givenUpChanged);
    append("Repair: running the setup steps again (" + printed(repair_) + ")",
           env_.paths.appLog());
    co_return true;
}

QCoro::Task<> AppModel::openVeskPages() {
    co_await checkFirstRun();
    if (firstRun_.which == FirstRunState::Case::done) {
        co_return;
    }
    setStep(SetupStep::signIn, StepState::running(firstRun_.sentence()));
    std::optional<std::string> address = co_await firstRunPage(std::nullopt);
    if (!address) {
        address = FirstRun::home(pagePort(port()));
    }
    std::shared_ptr<UrlOpener> opener = env_.urlOpener;
    if (!address || !opener) {
        co_return;
    }
    std::string page = *address;
    auto openWork = [opener, page] { return opener->open(page); };
    co_await runOff(std::move(openWork));
}

} // namespace vesk
