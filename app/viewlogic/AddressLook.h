#pragma once

#include "app/model/AppModel.h"
#include "core/setup/NativeSetup.h"
#include "core/setup/PublicName.h"

#include <optional>
#include <string>
#include <string_view>

// What the address card, the own-name choice and the ready page show, from the model's values.
namespace vesk::AddressLook {

inline constexpr const char* onItsWay =
    "Your Vesk's address is on its way: Quayside is giving it one. This page fills in by itself.";
inline constexpr const char* keepsWorking = " keeps working too.";
inline constexpr const char* isFree = " is free.";
inline constexpr const char* checkingWords = "Checking…";

// What the card holds: a name being made ready wins over any address.
enum class CardShows { waiting, address, nameWait };
CardShows cardShows(const std::optional<SetupState>& setup, const std::optional<NameWait>& wait);

// The state's public address, when it has a non-empty one.
std::optional<std::string> address(const std::optional<SetupState>& setup);
// The address as people read it: every "https://" taken out.
std::string shown(std::string_view address);
// The born host name followed by " keeps working too.", when the state has one and the address
// does not hold it.
std::optional<std::string> keepsWorkingLine(const std::optional<SetupState>& setup);
// The stack's own words while the address is on its way, else the built-in sentence.
std::string waitingLine(const std::optional<SetupState>& setup);

// The own-name choice is offered once the install has its born host name.
bool offersOwnName(const std::optional<SetupState>& setup);
// "Go back to only the born address", while an own name is chosen.
bool offersBornOnly(const std::optional<SetupState>& setup);

// Continue waits only while a chosen name is still being made ready.
bool settingUp(const std::optional<NameWait>& wait, const std::optional<SetupState>& setup,
               double now);

// "Take This Address" takes the verdict's name, so it may only be pressed while that name is the
// one the field shows: no check runs, the verdict is free and the typed text cleans to its name;
// and neither a setup call nor a name wait is under way.
bool canTake(std::string_view typed, const std::optional<AppModel::NameCheck>& verdict,
             bool checking, bool setupWorking, bool nameWait);

// The line under the field: "Checking…" while a check runs; the verdict while the field is not
// empty; else nothing.
struct VerdictLine {
    enum class Kind { checking, free, refused };
    Kind kind;
    std::string text;
    bool operator==(const VerdictLine&) const = default;
};
std::optional<VerdictLine> verdictLine(std::string_view typed,
                                       const std::optional<AppModel::NameCheck>& verdict,
                                       bool checking);

// A typed text worth asking about: not blank once spaces and tabs are trimmed.
bool worthChecking(std::string_view typed);

} // namespace vesk::AddressLook
