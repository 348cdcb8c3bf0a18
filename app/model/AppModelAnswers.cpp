/*
 * Turns the person's answers during setup into JSON requests for the stack and keeps the model's
 * state in step with them. Most methods build a small body and hand it to setupDo. Choices that
 * must outlast a request are first written to a copy of desired_ and passed to saveDesired.
 * Answers about the person are checked, then either sent at once or held in waitingYou_. The
 * coroutines take their strings by value, because a reference to a caller's temporary could dangle
 * once the coroutine suspends.
 */
#include "app/model/AppModel.h"

#include "core/foundation/Http.h"

#include <QTimeZone>

namespace vesk {

namespace {

using Answers = std::map<std::string, std::string>;

// Starts from an explicit object so that an empty list gives {} and not null. A key listed twice
// keeps its last value. The members of an initializer_list are const, so the values are copied
// into the body even when the caller moved them into the list.
nlohmann::json textBody(std::initializer_list<std::pair<const char*, std::string>> members) {
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [key, value] : members) {
        body[key] = value;
    }
    return body;
}

// An absent key and an empty string count as the same thing; a value of spaces only is not empty
// here.
bool missingOrEmpty(const Answers& answers, const char* key) {
    auto it = answers.find(key);
    return it == answers.end() || it->second.empty();
}

// A page the browser may be sent to from the stack's own answers: a web page over https, or the
// stack's own pages on this computer. Anything else (file:, custom schemes the system would start
// a program for, plain http elsewhere) is not opened. Gives the address as it will be opened.
std::optional<std::string> browserPage(const std::string& address, std::int64_t port) {
    std::optional<UrlParts> parts = parseUrl(address);
    if (!parts) {
        return std::nullopt;
    }
    const bool web = parts->scheme == "https" && !parts->host.empty();
    const bool stackOwn = parts->scheme == "http" && parts->host == "127.0.0.1" && parts->port &&
                          *parts->port == port;
    if (!web && !stackOwn) {
        return std::nullopt;
    }
    // Rebuilt from the parsed parts, so the address opened is the one that was checked and not the
    // raw text.
    return buildUrl(*parts);
}

} // namespace

// The choice is saved and logged whatever the stack's state. A request follows only when the stack
// already has an owner but its kind is absent or is neither of the two known values; a valid kind
// there is not overwritten.
QCoro::Task<> AppModel::chooseSetupKind(SetupKind kind) {
    DesiredState changed = desired_;
    changed.setupKind = kind;
    saveDesired(std::move(changed));
    append(kind == SetupKind::connected ? "Setup: Connected Vesk chosen"
                                        : "Setup: Independent Vesk chosen",
           env_.paths.appLog());
    // Until the stack has its owner, the kind reaches it inside the "you" request.
    const bool stackLacksKind =
        setup_ && setup_->owner &&
        (!setup_->kind || (*setup_->kind != rawValue(SetupKind::connected) &&
                           *setup_->kind != rawValue(SetupKind::independent)));
    if (!stackLacksKind) {
        co_return;
    }
    nlohmann::json body = textBody({{"kind", std::string(rawValue(kind))}});
    co_await setupDo("kind", "kind", "POST", std::move(body));
}

// Gives the first problem found, in the order first name, last name, email, or nullopt when all
// three pass. The zone is not checked.
std::optional<std::string> AppModel::youProblem(const Answers& answers) {
    if (missingOrEmpty(answers, "first_name")) {
        return "Type your first name.";
    }
    if (missingOrEmpty(answers, "last_name")) {
        return "Type your last name. Only one name? Put one letter here.";
    }
    if (missingOrEmpty(answers, "email")) {
        return "Type your email.";
    }
    // at() cannot throw here, because a missing email has already returned above.
    const std::string& email = answers.at("email");
    // A rough check for typing mistakes: an @ and a dot anywhere, and no space. "ann@home" is
    // refused for lack of a dot, while "a.b@home" passes because the dot may stand before the @.
    if (email.find('@') == std::string::npos || email.find('.') == std::string::npos ||
        email.find(' ') != std::string::npos) {
        return "That doesn't look like an email address. Check it for a typing mistake.";
    }
    return std::nullopt;
}

QCoro::Task<> AppModel::submitYou(std::string first, std::string last, std::string email) {
    Answers answers{{"first_name", std::move(first)},
                    {"last_name", std::move(last)},
                    {"email", std::move(email)},
                    {"zone", QTimeZone::systemTimeZoneId().toStdString()}};
    if (std::optional<std::string> problem = youProblem(answers)) {
        set(setupProblem_, problem, &AppModel::setupProblemChanged);
        co_return;
    }
    // Both conditions are needed to send now. Otherwise the answers are held in waitingYou_ and an
    // earlier problem is cleared, since these answers passed the check.
    if (desired_.setupDone && coreRunning()) {
        co_await sendYou(std::move(answers));
        co_return;
    }
    set(waitingYou_, std::optional<Answers>(std::move(answers)), &AppModel::waitingYouChanged);
    set(setupProblem_, std::optional<std::string>(), &AppModel::setupProblemChanged);
}

// Posts every answer plus the kind, then decides whether held answers may be dropped. Any other
// failure, such as a 500, leaves waitingYou_ as it was.
QCoro::Task<> AppModel::sendYou(Answers answers) {
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [key, value] : answers) {
        body[key] = value;
    }
    // Any setupKind other than independent goes out as connected. Set after the loop, so it
    // replaces a "kind" that the answers might carry.
    body["kind"] =
        std::string(rawValue(desired_.setupKind == SetupKind::independent ? SetupKind::independent
                                                                          : SetupKind::connected));
    SetupAnswer answer = co_await setupDo("you", "you", "POST", std::move(body));
    // Taken, already there (409) or never takeable as they are (400): holding them would only
    // send them again.
    if (answer.ok() || answer.status == 409 || answer.status == 400) {
        set(waitingYou_, std::optional<Answers>(), &AppModel::waitingYouChanged);
    }
}

QCoro::Task<> AppModel::emailCode(std::string code) {
    nlohmann::json body = textBody({{"do", "check"}, {"code", std::move(code)}});
    co_await setupDo("email", "email", "POST", std::move(body));
}

// Resend, change and independent share the second argument "email" with the code check; the "do"
// member tells them apart, and the first argument differs for each.
QCoro::Task<> AppModel::emailResend() {
    nlohmann::json body = textBody({{"do", "resend"}});
    co_await setupDo("resend", "email", "POST", std::move(body));
}

QCoro::Task<> AppModel::emailChange(std::string email) {
    nlohmann::json body = textBody({{"do", "change"}, {"email", std::move(email)}});
    co_await setupDo("change", "email", "POST", std::move(body));
}

// The new kind is handed to saveDesired before the request, so the choice does not depend on the
// stack's answer.
QCoro::Task<> AppModel::emailGoIndependent() {
    DesiredState changed = desired_;
    changed.setupKind = SetupKind::independent;
    saveDesired(std::move(changed));
    nlohmann::json body = textBody({{"do", "independent"}});
    co_await setupDo("independent", "email", "POST", std::move(body));
}

QCoro::Task<> AppModel::nameVesk(std::string nickname) {
    nlohmann::json body = textBody({{"nickname", std::move(nickname)}});
    co_await setupDo("born", "born", "POST", std::move(body));
}

QCoro::Task<> AppModel::sendKey(std::string company, std::string key) {
    nlohmann::json body = textBody({{"company", std::move(company)}, {"key", std::move(key)}});
    co_await setupDo("key", "key", "POST", std::move(body));
}

// Carries the company but no key, with "do" set to "again"; otherwise it goes out just as sendKey
// does.
QCoro::Task<> AppModel::checkKeyAgain(std::string company) {
    nlohmann::json body = textBody({{"company", std::move(company)}, {"do", "again"}});
    co_await setupDo("key", "key", "POST", std::move(body));
}

// Gives nullopt both when there is no address and when browserPage refuses the one there is. A
// caller that must tell these apart has to look at setup_ itself.
std::optional<std::string> AppModel::planSignInPage() const {
    if (!setup_ || !setup_->plan || !setup_->plan->address || setup_->plan->address->empty()) {
        return std::nullopt;
    }
    return browserPage(*setup_->plan->address, port());
}

void AppModel::clearSetupProblem() {
    set(setupProblem_, std::optional<std::string>(), &AppModel::setupProblemChanged);
}

void AppModel::noteIgnoredAddress() {
    append(ignoredAddressLine, env_.paths.appLog());
}

QCoro::Task<> AppModel::startPlanSignIn() {
    nlohmann::json body = textBody({{"do", "start"}});
    SetupAnswer answer = co_await setupDo("plan", "plan", "POST", std::move(body));
    // The address is read from setup_ after the await, not from the answer, and each optional is
    // tested before it is dereferenced. Having no address ends quietly here, so the log line below
    // is written only for an address that was refused.
    if (!answer.ok() || !setup_ || !setup_->plan || !setup_->plan->address ||
        setup_->plan->address->empty()) {
        co_return;
    }
    std::optional<std::string> page = planSignInPage();
    if (!page) {
        // The address itself stays out of the log: it may carry a sign-in secret.
        append("Did not open the plan's sign-in page: it is not a web address",
               env_.paths.appLog());
        co_return;
    }
    // Without an opener nothing is opened; planSignInPage still offers the page to other callers.
    if (env_.urlOpener) {
        env_.urlOpener->open(*page);
    }
}

QCoro::Task<> AppModel::sendPlanCode(std::string code) {
    nlohmann::json body = textBody({{"do", "code"}, {"code", std::move(code)}});
    co_await setupDo("code", "plan", "POST", std::move(body));
}

// agentsWithoutPlan is handed over for saving before the stack is asked, and the log line comes
// after the request whatever its answer.
QCoro::Task<> AppModel::skipPlan() {
    DesiredState changed = desired_;
    changed.agentsWithoutPlan = true;
    saveDesired(std::move(changed));
    nlohmann::json body = textBody({{"do", "skip"}});
    co_await setupDo("skip", "plan", "POST", std::move(body));
    append("Setup: the person chose to run the agents on the API key, with no plan",
           env_.paths.appLog());
}

QCoro::Task<> AppModel::finishSetup() {
    // The ready page asks for this as it appears, also when a tool mode draws it: a drawing must
    // not finish the person's setup.
    if (env_.toolMode || (setup_ && setup_->done.value_or(false))) {
        co_return;
    }
    // An empty optional, not an empty object, is passed as the body, unlike the other requests
    // here.
    const std::optional<nlohmann::json> noBody;
    co_await setupDo("done", "done", "POST", noBody);
}

} // namespace vesk
