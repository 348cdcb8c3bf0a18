/*
 * Decides what a general settings page shows from values passed in: switches, guides, remaining
 * checks and the sentence under the login switch. Each function is a plain decision without stored
 * state, so the caller keeps things such as which guide is open and passes them in again.
 */
#include "app/viewlogic/GeneralLook.h"

#include "core/setup/Walkthrough.h"

namespace vesk::GeneralLook {

bool startsWithMac(BootItem::State item) {
    return item == BootItem::State::on;
}

bool loginItemsGuide(BootItem::State item, bool factsKnown) {
    return item == BootItem::State::switchedOff && factsKnown;
}

std::vector<CheckResult> needsThePerson(const std::vector<CheckResult>& checks) {
    std::vector<CheckResult> needs;
    for (const CheckResult& check : checks) {
        const bool serious =
            check.level == CheckResult::Level::warn || check.level == CheckResult::Level::stop;
        // Order and duplicates are kept; only the level and the id decide.
        if (serious && check.id != "filevault") {
            needs.push_back(check);
        }
    }
    return needs;
}

std::string checksHeading(std::size_t count) {
    if (count == 1) {
        return "Your Mac needs one thing from you";
    }
    return "Your Mac needs " + std::to_string(count) + " things from you";
}

std::optional<std::string> toggled(const std::optional<std::string>& open,
                                   const std::string& pressed) {
    // An absent value never equals a string, so the first press opens a guide. With "disk" open,
    // "disk" closes it and "power" replaces it.
    if (open == pressed) {
        return std::nullopt;
    }
    return pressed;
}

bool showsAddress(const std::optional<SetupState>& setup) {
    return setup && setup->kind && setupKindFromRaw(*setup->kind) == SetupKind::connected;
}

bool showsPlan(const std::optional<SetupState>& setup) {
    return setup && setup->done == true;
}

bool showsApply(const std::optional<MachineSize>& stored, const MachineSize& planned) {
    // Without a stored size there is nothing to compare, so the row stays hidden whatever is
    // planned.
    return stored && *stored != planned;
}

bool applyEnabled(bool applying, bool busy) {
    return !applying && !busy;
}

std::optional<std::string> loginProblem(bool turnedOn, const std::optional<std::string>& refusal,
                                        bool awaitsApproval, std::optional<int> macOSMajor) {
    // Tested before the refusal, so the steps win when both apply. If the macOS version is
    // unknown, a refusal can still be shown below.
    if (turnedOn && awaitsApproval && macOSMajor) {
        std::string steps;
        for (const std::string& step : Walkthrough::loginItems(*macOSMajor).steps) {
            steps += (steps.empty() ? "" : " ") + step;
        }
        return steps;
    }
    if (refusal) {
        return loginRefused + *refusal;
    }
    return std::nullopt;
}

} // namespace vesk::GeneralLook
