#include "core/supervision/Repair.h"

#include "core/releases/OutcomeText.h"
#include "core/stack/StackFiles.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace vesk {

namespace {

constexpr const char* finishSetUpWhy = "This version of Vesk for Mac runs Vesk in a new way. Press "
                                       "Finish setting up to start it; your data is kept.";
constexpr const char* repairHint = " Press Repair: it runs the setup steps again and keeps your "
                                   "data.";

// What a failed one-shot service means for the person.
const std::map<std::string, std::string>& oneShotSentences() {
    static const std::map<std::string, std::string> sentences{
        {"code-init", "Vesk's code could not be put in place, so nothing of Vesk's could start."},
        {"code-install", "Vesk's code could not be installed from Quayside, so nothing of Vesk's "
                         "could start. Its log says why; most often the install code is missing "
                         "or used up."},
        {"guard-init", "Vesk's protected core could not be put in place."},
        {"worker-perms", "The worker's folders could not be given to it."},
    };
    return sentences;
}

} // namespace

std::string Repair::plainName(const std::string& service) {
    static const std::map<std::string, std::string> names{
        {"core", "Vesk's page"},         {"postgres", "the database"},
        {"keyproxy", "the key proxy"},   {"worker", "the worker"},
        {"guard", "the protected core"}, {"checkdb", "the check's database"},
    };
    auto found = names.find(service);
    return found == names.end() ? service : found->second;
}

std::string Repair::list(const std::vector<std::string>& services) {
    if (services.empty()) {
        return {};
    }
    std::string text = plainName(services.front());
    for (size_t i = 1; i < services.size(); ++i) {
        text += (i + 1 == services.size() ? " and " : ", ") + plainName(services[i]);
    }
    // Only an ASCII first letter changes; service names and everyday names begin with one.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

Repair Repair::decide(bool setupDone, bool wantRunning, bool stackDiffers, const Snapshot& seen,
                      const std::vector<std::string>& givenUp,
                      const std::vector<std::string>& expected) {
    if (!(setupDone && wantRunning && !stackDiffers)) {
        return setupDone && stackDiffers ? finishingSetUp() : nothing();
    }
    if (!givenUp.empty()) {
        return repairing(list(givenUp) + " kept failing, so " +
                         (givenUp.size() == 1 ? "it is" : "they are") +
                         " no longer restarted by itself.");
    }
    if (!seen.machineRunning || !seen.dockerReachable) {
        return nothing();
    }

    // Where a name is listed twice, the first entry counts.
    std::unordered_map<std::string, const ServiceState*> byName;
    for (const ServiceState& service : seen.services) {
        byName.emplace(service.service, &service);
    }
    size_t missing = 0;
    std::vector<std::string> notRunning;
    for (const std::string& name : expected) {
        auto found = byName.find(name);
        if (found == byName.end()) {
            ++missing;
            notRunning.push_back(name);
            continue;
        }
        const ServiceState& service = *found->second;
        if (service.health == "unhealthy" ||
            (service.state != "running" && service.state != "restarting" &&
             service.state != "created")) {
            notRunning.push_back(name);
        }
    }
    if (missing == expected.size()) {
        return repairing("Vesk's containers are not there.");
    }
    if (!notRunning.empty()) {
        return repairing(list(notRunning) + " " + (notRunning.size() == 1 ? "is" : "are") +
                         " not running.");
    }

    const std::vector<std::string>& oneShots = StackFiles::oneShots();
    for (const ServiceState& service : seen.services) {
        if (service.state != "exited" || service.exitCode == 0 ||
            std::find(oneShots.begin(), oneShots.end(), service.service) == oneShots.end()) {
            continue;
        }
        auto sentence = oneShotSentences().find(service.service);
        if (sentence != oneShotSentences().end()) {
            return repairing(sentence->second);
        }
    }
    return nothing();
}

std::string Repair::why() const {
    switch (which) {
    case Case::repair:
        return reason + repairHint;
    case Case::finishSetUp:
        return finishSetUpWhy;
    case Case::none:
        break;
    }
    return {};
}

std::optional<std::string> Repair::buttonTitle() const {
    switch (which) {
    case Case::repair:
        return "Repair";
    case Case::finishSetUp:
        return "Finish setting up";
    case Case::none:
        break;
    }
    return std::nullopt;
}

std::string printed(const Repair& repair) {
    switch (repair.which) {
    case Repair::Case::none:
        return "none";
    case Repair::Case::finishSetUp:
        return "finishSetUp";
    case Repair::Case::repair:
        return "repair(" + quotedText(repair.reason) + ")";
    }
    return "none";
}

} // namespace vesk
