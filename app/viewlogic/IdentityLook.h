#pragma once

#include "core/setup/NativeSetup.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// What the assistant's pages about the person and their Vesk show: the kind cards, the you and
// starting pages, the e-mailed code page and the birth record.
namespace IdentityLook {

// ---- Kind cards ----

// A kind card's border: the accent or the separator colour, and its width in points.
struct CardBorder {
    bool accent = false;
    int width = 1;
    friend bool operator==(const CardBorder&, const CardBorder&) = default;
};
// Two points of accent when selected, one point of accent when primary, else one of separator.
CardBorder cardBorder(bool selected, bool primary);

// ---- You and starting pages ----

struct FullName {
    std::string first;
    std::string last;
    friend bool operator==(const FullName&, const FullName&) = default;
};
// An account's full name split at spaces, empty pieces dropped: the first piece, and the others
// joined by single spaces.
FullName splitFullName(std::string_view full);

struct YouFields {
    std::string first;
    std::string last;
    std::string email;
    friend bool operator==(const YouFields&, const YouFields&) = default;
};
// The fields as the you page fills them when it comes on screen: left alone once a first name is
// there; else from the answers that wait (a missing entry gives an empty field); else the first
// and last name from the account's full name, the e-mail unchanged.
YouFields prefill(const YouFields& fields, const std::optional<std::map<std::string, std::string>>& waiting,
                  std::string_view accountName);

inline constexpr std::string_view waitingTitle = "Almost there";
inline constexpr std::string_view startingTitle = "Starting Vesk";
inline constexpr std::string_view waitingLede =
    "Your details are kept. They go to Vesk the moment it is ready, and setup carries on by itself.";
inline constexpr std::string_view startingLede = "Vesk is starting for the first time. This takes a minute.";

std::string_view startingPageTitle(bool answersWait);
std::string_view startingPageLede(bool answersWait);

// ---- E-mailed code page ----

inline constexpr std::string_view yourEmail = "your email";
inline constexpr std::int64_t codeMinutes = 15;

// The page's lede: the address the code went to, else the owner's, else "your email"; the
// minutes the stack gives, else 15.
std::string emailLede(const std::optional<SetupState>& setup);
// The stack's own e-mail problem, shown only while no setup call problem shows.
std::optional<std::string> emailProblem(const std::optional<SetupState>& setup, bool setupProblemShown);
// The address the change row starts with: the owner's, else empty.
std::string changeRowAddress(const std::optional<SetupState>& setup);

// ---- Born page ----

inline constexpr std::string_view onItsWay = "on its way…";
inline constexpr std::string_view onItsOwn = "It runs on this Mac on its own.";
inline constexpr std::string_view nicknameLede =
    "It always answers to “Vesk”. Want to call it something else too? Give it a nickname. You can "
    "change it any time.";

struct BornLineLook {
    std::string label;
    std::string value;
    bool big = false;
    friend bool operator==(const BornLineLook&, const BornLineLook&) = default;
};

// Whether the birth record is there and says born.
bool isBorn(const std::optional<SetupState>& setup);
std::string_view bornTitle(const std::optional<SetupState>& setup);
// Name, Birthday and, for a connected install, Address; none unless born.
std::vector<BornLineLook> bornLines(const std::optional<SetupState>& setup);
// The nickname field when the page comes on screen: what was typed, else the stored nickname.
std::string nicknamePrefill(std::string_view typed, const std::optional<SetupState>& setup);

} // namespace IdentityLook

} // namespace vesk
