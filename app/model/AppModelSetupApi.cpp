#include "app/model/AppModel.h"

#include "core/foundation/Text.h"
#include "core/setup/FirstRun.h"
#include "core/stack/Stack.h"

namespace vesk {

namespace {

constexpr const char* refusedFallback = "Vesk did not take that. Try again.";

// The port as the setup interface takes it; absent for a number that is no TCP port, which
// must never be narrowed into an int and so land on another local port.
std::optional<int> tcpPort(std::int64_t port) {
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(port);
}

} // namespace

QCoro::Task<SetupAnswer> AppModel::setupCall(std::string path, std::string method,
                                             std::optional<nlohmann::json> body,
                                             std::map<std::string, std::string> query) {
    // One retry in all, shared by a missing code and a refused one: at most two reads of the code
    // and two requests.
    bool retried = false;
    bool fresh = false;
    for (;;) {
        if (fresh || !setupCode_) {
            Command command = Stack(env_.paths).firstRunCode();
            CommandResult result = co_await runCommand(command);
            setupCode_ = FirstRun::code(result.output);
        }
        if (!setupCode_) {
            if (!retried) {
                retried = true;
                fresh = true;
                continue;
            }
            co_return SetupAnswer::notAnsweringAnswer();
        }
        std::optional<int> port = tcpPort(this->port());
        if (!port) {
            co_return SetupAnswer::notAnsweringAnswer();
        }
        SetupAPI api(*port, *setupCode_);
        auto callWork = [api, path, method, body, query] {
            return api.call(path, method, body, query);
        };
        SetupAnswer answer = co_await runOff(std::move(callWork));
        if (answer.status == 401) {
            setupCode_.reset();
            if (!retried) {
                retried = true;
                fresh = true;
                continue;
            }
            co_return SetupAnswer::notAnsweringAnswer();
        }
        if (answer.status == 404 && !answer.state && path == "state") {
            set(setupAPIMissing_, true, &AppModel::setupAPIMissingChanged);
        }
        if (answer.state) {
            set(setup_, answer.state, &AppModel::setupChanged);
        }
        co_return answer;
    }
}

QCoro::Task<SetupAnswer> AppModel::setupDo(std::string word, std::string path, std::string method,
                                           std::optional<nlohmann::json> body) {
    set(setupWorking_, std::optional<std::string>(word), &AppModel::setupWorkingChanged);
    set(setupProblem_, std::optional<std::string>(), &AppModel::setupProblemChanged);
    set(setupNotice_, std::optional<std::string>(), &AppModel::setupNoticeChanged);
    const std::map<std::string, std::string> noQuery;
    SetupAnswer answer = co_await setupCall(path, method, body, noQuery);
    set(setupWorking_, std::optional<std::string>(), &AppModel::setupWorkingChanged);
    std::optional<std::string> problem;
    if (!answer.ok()) {
        // A refusal without words still tells the person something happened.
        problem = answer.problem && !Text::trim(*answer.problem).empty()
                      ? *answer.problem
                      : std::string(refusedFallback);
    }
    set(setupProblem_, problem, &AppModel::setupProblemChanged);
    std::optional<std::string> notice;
    nlohmann::json object = answer.json();
    if (auto it = object.find("notice");
        it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        notice = it->get<std::string>();
    }
    set(setupNotice_, notice, &AppModel::setupNoticeChanged);
    syncAccounts();
    co_return answer;
}

QCoro::Task<std::optional<SetupState>> AppModel::readSetup() {
    if (!desired_.setupDone && !coreRunning()) {
        co_return std::nullopt;
    }
    const std::optional<nlohmann::json> noBody;
    const std::map<std::string, std::string> noQuery;
    SetupAnswer answer = co_await setupCall("state", "GET", noBody, noQuery);
    if (answer.ok()) {
        set(setupAPIMissing_, false, &AppModel::setupAPIMissingChanged);
    }
    // Held answers are the person's, or a tool mode's sample: a tool mode sends nothing.
    if (!env_.toolMode) {
        co_await sendWaitingYou();
    }
    syncAccounts();
    // A copy: the task's promise moves from what co_return hands it.
    std::optional<SetupState> state = setup_;
    co_return state;
}

void AppModel::syncAccounts() {
    if (!setup_) {
        return;
    }
    AIAccounts accounts;
    accounts.api = setup_->keyWorks();
    accounts.claudePlan = setup_->plan && setup_->plan->on_plan;
    accounts.chatGPTPlan = false;
    accounts.withoutPlan = setup_->plan_skipped.value_or(false);
    set(accounts_, accounts, &AppModel::accountsChanged);
    if (setup_->done.value_or(false)) {
        set(firstRun_, FirstRunState::done(), &AppModel::firstRunChanged);
    }
    if (setup_->address && !setup_->address->empty()) {
        set(relayAddress_, setup_->address, &AppModel::relayAddressChanged);
    }
}

QCoro::Task<> AppModel::sendWaitingYou() {
    if (waitingYou_ && !setupWorking_ && setup_ && !setup_->owner) {
        std::map<std::string, std::string> answers = *waitingYou_;
        co_await sendYou(std::move(answers));
        co_return;
    }
    if (setup_ && setup_->owner) {
        // The stack already has its owner: the held answers are no longer wanted.
        set(waitingYou_, std::optional<std::map<std::string, std::string>>(),
            &AppModel::waitingYouChanged);
    }
}

} // namespace vesk
