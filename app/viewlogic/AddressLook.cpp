#include "app/viewlogic/AddressLook.h"

namespace vesk::AddressLook {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (text && !text->empty()) {
        return text;
    }
    return std::nullopt;
}

} // namespace

CardShows cardShows(const std::optional<SetupState>& setup, const std::optional<NameWait>& wait) {
    if (wait) {
        return CardShows::nameWait;
    }
    return address(setup) ? CardShows::address : CardShows::waiting;
}

std::optional<std::string> address(const std::optional<SetupState>& setup) {
    return setup ? nonEmpty(setup->address) : std::nullopt;
}

std::string shown(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    std::string out;
    out.reserve(address.size());
    while (!address.empty()) {
        if (address.substr(0, scheme.size()) == scheme) {
            address.remove_prefix(scheme.size());
            continue;
        }
        out.push_back(address.front());
        address.remove_prefix(1);
    }
    return out;
}

std::optional<std::string> keepsWorkingLine(const std::optional<SetupState>& setup) {
    const std::optional<std::string> host = setup ? nonEmpty(setup->hostname) : std::nullopt;
    if (!host) {
        return std::nullopt;
    }
    const std::string shownAddress = address(setup).value_or("");
    if (shownAddress.find(*host) != std::string::npos) {
        return std::nullopt;
    }
    return *host + keepsWorking;
}

std::string waitingLine(const std::optional<SetupState>& setup) {
    if (setup) {
        if (std::optional<std::string> pending = nonEmpty(setup->pending)) {
            return *pending;
        }
    }
    return onItsWay;
}

bool offersOwnName(const std::optional<SetupState>& setup) {
    return setup && nonEmpty(setup->hostname);
}

bool offersBornOnly(const std::optional<SetupState>& setup) {
    return setup && nonEmpty(setup->chosen);
}

bool settingUp(const std::optional<NameWait>& wait, const std::optional<SetupState>& setup,
               double now) {
    return wait && wait->phase(setup, now).which == NameWait::Phase::Case::working;
}

bool canTake(std::string_view typed, const std::optional<AppModel::NameCheck>& verdict,
             bool checking, bool setupWorking, bool nameWait) {
    return verdict && verdict->available && !checking && !setupWorking && !nameWait &&
           ChosenName::plain(typed) == verdict->name;
}

std::optional<VerdictLine> verdictLine(std::string_view typed,
                                       const std::optional<AppModel::NameCheck>& verdict,
                                       bool checking) {
    if (checking) {
        return VerdictLine{VerdictLine::Kind::checking, checkingWords};
    }
    if (!verdict || typed.empty()) {
        return std::nullopt;
    }
    if (verdict->available) {
        return VerdictLine{VerdictLine::Kind::free, ChosenName::address(verdict->name) + isFree};
    }
    return VerdictLine{VerdictLine::Kind::refused, verdict->why};
}

bool worthChecking(std::string_view typed) {
    return typed.find_first_not_of(" \t") != std::string_view::npos;
}

} // namespace vesk::AddressLook
