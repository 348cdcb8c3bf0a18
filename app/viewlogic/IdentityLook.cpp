/*
 * Chooses the texts and prefilled fields for setup pages from the setup state, which may be
 * absent, and from what the person already entered. Absent values fall back in a fixed order, so
 * each page has something to show before the stack has answered. The birth functions share
 * isBorn() as their gate, except nicknamePrefill(), which needs only a birth record.
 */
#include "app/viewlogic/IdentityLook.h"

#include "core/foundation/Text.h"
#include "core/setup/NativeWords.h"

namespace vesk::IdentityLook {

CardBorder cardBorder(bool selected, bool primary) {
    // Selection is tested first, so a card that is both selected and primary gets the two-point
    // border.
    if (selected) {
        return {true, 2};
    }
    return {primary, 1};
}

FullName splitFullName(std::string_view full) {
    std::vector<std::string> pieces = Text::split(full, ' ');
    FullName name;
    if (pieces.empty()) {
        return name;
    }
    // "Ana Maria Silva" gives first "Ana" and last "Maria Silva"; a single word leaves the last
    // name empty. The front piece is copied before erase() removes it.
    name.first = pieces.front();
    pieces.erase(pieces.begin());
    name.last = Text::joined(pieces, " ");
    return name;
}

YouFields prefill(const YouFields& fields, const std::optional<std::map<std::string, std::string>>& waiting,
                  std::string_view accountName) {
    // Coming back to the page must not overwrite what was entered, and the first name alone is the
    // sign of that.
    if (!fields.first.empty()) {
        return fields;
    }
    if (waiting) {
        // Looks keys up with find(), since the map is const and a missing key must give an empty
        // string.
        auto entry = [&](const char* key) {
            auto it = waiting->find(key);
            return it == waiting->end() ? std::string() : it->second;
        };
        return {entry("first_name"), entry("last_name"), entry("email")};
    }
    FullName name = splitFullName(accountName);
    return {std::move(name.first), std::move(name.last), fields.email};
}

std::string_view startingPageTitle(bool answersWait) {
    return answersWait ? waitingTitle : startingTitle;
}

std::string_view startingPageLede(bool answersWait) {
    return answersWait ? waitingLede : startingLede;
}

std::string emailLede(const std::optional<SetupState>& setup) {
    std::string address(yourEmail);
    std::int64_t minutes = codeMinutes;
    if (setup) {
        if (setup->email_to) {
            address = *setup->email_to;
        } else if (setup->email) {
            address = *setup->email;
        }
        // Only the minutes fall back here; the address has its own fallback, so either can come
        // from the setup without the other.
        minutes = setup->email_minutes.value_or(codeMinutes);
    }
    return NativeWords::emailLede(address, minutes);
}

std::optional<std::string> emailProblem(const std::optional<SetupState>& setup, bool setupProblemShown) {
    // An empty problem text counts as none, so no blank message appears.
    if (!setup || !setup->email_problem || setup->email_problem->empty() || setupProblemShown) {
        return std::nullopt;
    }
    return setup->email_problem;
}

std::string changeRowAddress(const std::optional<SetupState>& setup) {
    return setup && setup->email ? *setup->email : std::string();
}

bool isBorn(const std::optional<SetupState>& setup) {
    // The record can exist before the birth, so its own flag is checked too.
    return setup && setup->born && setup->born->born;
}

std::string_view bornTitle(const std::optional<SetupState>& setup) {
    return isBorn(setup) ? NativeWords::bornTitle : NativeWords::readyIndependentTitle;
}

std::vector<BornLineLook> bornLines(const std::optional<SetupState>& setup) {
    if (!isBorn(setup)) {
        return {};
    }
    // Safe to dereference only after the isBorn() test above, which proves that both setup and
    // record are there.
    const SetupState::Born& born = *setup->born;
    std::vector<BornLineLook> lines{
        {"Name", born.name, true},
        {"Birthday", born.day + ", " + born.time + " (" + born.place + ")", false},
    };
    if (setup->kind == rawValue(SetupKind::connected)) {
        // An empty hostname is treated like an absent one, so the Address line shows the
        // placeholder instead of a blank.
        const bool known = setup->hostname && !setup->hostname->empty();
        lines.push_back({"Address", known ? *setup->hostname : std::string(onItsWay), false});
    }
    return lines;
}

std::string nicknamePrefill(std::string_view typed, const std::optional<SetupState>& setup) {
    if (!typed.empty()) {
        return std::string(typed);
    }
    if (setup && setup->born) {
        return setup->born->nickname;
    }
    return {};
}

} // namespace vesk::IdentityLook
