/*
 * Checks, requests and follows a public name for this Vesk by way of the setup calls. Checking a
 * name leaves the model's wait alone, while choosing one or trying again sets nameWait_ before the
 * request goes out and starts the watch only once the request is accepted. The watch rereads the
 * setup state until the wait's phase is ready, then clears nameWait_ and ends. The last two
 * methods have the address mailed and record that it was seen.
 */
#include "app/model/AppModel.h"

#include <cstring>

namespace vesk {

namespace {

constexpr const char* notAsked = "Quayside could not be asked just now.";
constexpr const char* alreadyYours = "That is already your Vesk's address.";
constexpr const char* addressLine = "Your Vesk's own address: ";
constexpr double workingPause = 2;
constexpr double failedPause = 5;

} // namespace

// The shape is tested before anything is sent, so a malformed name costs no request. Each result
// carries the plain form of the name, not the typed text.
QCoro::Task<AppModel::NameCheck> AppModel::checkName(std::string typed) {
    std::string name = ChosenName::plain(typed);
    if (std::optional<std::string> problem = ChosenName::shapeProblem(name)) {
        co_return NameCheck{false, *problem, name};
    }
    const std::optional<nlohmann::json> noBody;
    const std::map<std::string, std::string> query{{"name", name}};
    SetupAnswer answer = co_await setupCall("name", "GET", noBody, query);
    if (!answer.ok()) {
        co_return NameCheck{false, answer.problem.value_or(notAsked), name};
    }
    const nlohmann::json object = answer.json();
    auto yours = object.find("yours");
    if (yours != object.end() && yours->is_boolean() && yours->get<bool>()) {
        co_return NameCheck{false, alreadyYours, name};
    }
    auto available = object.find("available");
    auto why = object.find("why");
    // Only a JSON true counts as available; a missing member or one of another type reads as no.
    // The type tests come first because get() throws on a mismatch.
    co_return NameCheck{
        available != object.end() && available->is_boolean() && available->get<bool>(),
        why != object.end() && why->is_string() ? why->get<std::string>() : std::string(), name};
}

QCoro::Task<bool> AppModel::chooseName(std::string name) {
    const double now = env_.clock->now();
    // While a wait is still working, another name is refused. An empty name gets past: it clears
    // the wait, which also ends a running watch at its next test.
    if (!name.empty() && nameWait_ &&
        nameWait_->phase(setup_, now).which == NameWait::Phase::Case::working) {
        co_return false;
    }
    std::optional<NameWait> wait;
    if (!name.empty()) {
        wait = NameWait{ChosenName::address(name), now};
    }
    set(nameWait_, wait, &AppModel::nameWaitChanged);
    nlohmann::json body = nlohmann::json::object();
    body["name"] = name;
    SetupAnswer answer = co_await setupDo("name", "name", "POST", std::move(body));
    if (!answer.ok()) {
        set(nameWait_, std::optional<NameWait>(), &AppModel::nameWaitChanged);
        co_return false;
    }
    append(std::string(addressLine) + (wait ? wait->host : std::string("the born one only")),
           env_.paths.appLog());
    if (wait) {
        watchName();
    }
    co_return true;
}

QCoro::Task<> AppModel::tryNameAgain() {
    if (!nameWait_) {
        co_return;
    }
    const std::string host = nameWait_->host;
    set(nameWait_, std::optional<NameWait>(NameWait{host, env_.clock->now()}),
        &AppModel::nameWaitChanged);
    nlohmann::json body = nlohmann::json::object();
    if (setup_ && setup_->name_progress) {
        body["do"] = "again";
    } else {
        const std::size_t suffix = std::strlen(ChosenName::domain) + 1;
        // Cuts the domain and the character before it off the host. With a domain of 10 characters
        // the suffix is 11, so a host of 15 gives its first 4; a host no longer than the suffix
        // gives an empty name.
        body["name"] = host.size() > suffix ? host.substr(0, host.size() - suffix) : std::string();
    }
    SetupAnswer answer = co_await setupDo("name", "name", "POST", std::move(body));
    std::string line = std::string(addressLine) + "trying " + host + " again";
    if (!answer.ok()) {
        line += " (refused: " + answer.problem.value_or("") + ")";
    }
    append(line, env_.paths.appLog());
    if (answer.ok()) {
        watchName();
        co_return;
    }
    // Started long ago, so the wait reads failed at once unless the address already works.
    set(nameWait_, std::optional<NameWait>(NameWait{host, 0}), &AppModel::nameWaitChanged);
}

void AppModel::watchName() {
    // Raising the counter makes an earlier loop end at its next test, so two watches never go on
    // side by side.
    nameWatchLoop(QPointer<AppModel>(this), alive_, env_.clock, ++nameWatch_);
}

// Nobody awaits this loop and it can outlast the model, so it holds its own alive flag and clock
// and reaches the model only through the guarded pointer. ended() has to be asked again after each
// wait, before the model is touched.
QCoro::Task<> AppModel::nameWatchLoop(QPointer<AppModel> model, std::shared_ptr<bool> alive,
                                      std::shared_ptr<ModelClock> clock, std::uint64_t generation) {
    const auto ended = [&] {
        return !*alive || !model || model->nameWatch_ != generation || !model->nameWait_;
    };
    while (!ended()) {
        try {
            co_await model->readSetup();
        } catch (const ModelGone&) {
            co_return;
        } catch (const std::exception&) {
            // One look that went wrong; the next one comes as usual.
        }
        if (ended()) {
            co_return;
        }
        // The current wait: one restarted meanwhile by tryNameAgain() is followed.
        const NameWait wait = *model->nameWait_;
        const NameWait::Phase phase = wait.phase(model->setup_, clock->now());
        if (phase.which == NameWait::Phase::Case::ready) {
            model->set(model->nameWait_, std::optional<NameWait>(), &AppModel::nameWaitChanged);
            append("Your Vesk's own address works: " + wait.host, model->env_.paths.appLog());
            co_return;
        }
        // Waits end early when the model goes; the check above then ends the watch.
        co_await clock->sleep(
            phase.which == NameWait::Phase::Case::failed ? failedPause : workingPause, alive.get());
    }
}

QCoro::Task<std::optional<std::string>> AppModel::emailAddress() {
    const std::optional<nlohmann::json> noBody;
    SetupAnswer answer = co_await setupDo("email-address", "address/email", "POST", noBody);
    if (!answer.ok()) {
        co_return std::nullopt;
    }
    const nlohmann::json object = answer.json();
    auto sentTo = object.find("sent_to");
    // An accepted request whose answer names no recipient is reported like a failed one.
    if (sentTo == object.end() || !sentTo->is_string()) {
        co_return std::nullopt;
    }
    co_return sentTo->get<std::string>();
}

QCoro::Task<> AppModel::addressSeen() {
    DesiredState changed = desired_;
    changed.addressSeen = true;
    // A failed write is swallowed in saveDesired(), so setup is finished either way.
    saveDesired(std::move(changed));
    co_await finishSetup();
}

} // namespace vesk
