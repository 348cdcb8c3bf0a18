// The tool modes' way to put sample values into the fields the views show.
#include "app/model/AppModel.h"

namespace vesk {

void AppModel::showFacts(std::optional<HostFacts> facts) {
    set(facts_, std::move(facts), &AppModel::factsChanged);
}

void AppModel::showChecks(std::vector<CheckResult> checks) {
    set(checks_, std::move(checks), &AppModel::checksChanged);
}

void AppModel::showDesired(DesiredState desired) {
    set(desired_, std::move(desired), &AppModel::desiredChanged);
}

void AppModel::showSize(MachineSize size) {
    set(size_, size, &AppModel::sizeChanged);
}

// The value shown here lasts until syncAccounts() finds a non-empty address in setup_ and puts
// that in its place.
void AppModel::showRelayAddress(std::optional<std::string> address) {
    set(relayAddress_, std::move(address), &AppModel::relayAddressChanged);
}

void AppModel::showLocalAddress(std::optional<std::string> address) {
    set(localAddress_, std::move(address), &AppModel::localAddressChanged);
}

// This does not call syncAccounts(), so accounts_, firstRun_ and relayAddress_ keep their values
// until something else does.
void AppModel::showSetup(std::optional<SetupState> state) {
    set(setup_, std::move(state), &AppModel::setupChanged);
}

void AppModel::showSetupProblem(std::optional<std::string> problem) {
    set(setupProblem_, std::move(problem), &AppModel::setupProblemChanged);
}

void AppModel::showSetupNotice(std::optional<std::string> notice) {
    set(setupNotice_, std::move(notice), &AppModel::setupNoticeChanged);
}

// readSetup() skips sendWaitingYou() in a tool mode, so it does not send answers placed here.
void AppModel::showWaitingYou(std::optional<std::map<std::string, std::string>> answers) {
    set(waitingYou_, std::move(answers), &AppModel::waitingYouChanged);
}

void AppModel::showNameWait(std::optional<NameWait> wait) {
    set(nameWait_, std::move(wait), &AppModel::nameWaitChanged);
}

// Unlike the methods above, this takes its value from DesiredState::load() and not from the
// caller, so it replaces a sample given to showDesired().
void AppModel::reloadDesired() {
    set(desired_, DesiredState::load(env_.paths), &AppModel::desiredChanged);
}

} // namespace vesk
