#include "core/foundation/Addresses.h"

#include "core/foundation/Json.h"
#include "core/foundation/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace vesk {

namespace LocalAddress {

namespace {

// Loopback, tunnels, bridges of virtual machines, peer-to-peer links and the like: never the
// Mac's own connection to the local network.
constexpr std::array<std::string_view, 10> leftOutNames{"lo",  "utun", "bridge", "vmenet", "awdl",
                                                        "llw", "gif",  "stf",    "anpi",   "ap"};
constexpr std::array<std::string_view, 2> leftOutAddresses{"127.", "169.254."};

// A decimal integer with an optional sign, nothing else around it.
std::optional<std::int64_t> readInteger(std::string_view piece) {
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read with its minus sign, so that the most negative integer fits as well.
    const std::string_view number = piece.front() == '-' ? piece : digits;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool isPrivate(std::string_view address) {
    std::vector<std::int64_t> numbers;
    for (const auto& piece : Text::split(address, '.')) {
        if (auto number = readInteger(piece)) {
            numbers.push_back(*number);
        }
    }
    if (numbers.size() != 4) {
        return false;
    }
    return numbers[0] == 10 || (numbers[0] == 172 && numbers[1] >= 16 && numbers[1] <= 31) ||
           (numbers[0] == 192 && numbers[1] == 168);
}

std::optional<std::string> pick(const std::vector<Interface>& interfaces) {
    std::vector<Interface> candidates;
    for (const auto& interface : interfaces) {
        auto startsWith = [](std::string_view text) {
            return [text](std::string_view prefix) { return Text::startsWith(text, prefix); };
        };
        if (std::any_of(leftOutAddresses.begin(), leftOutAddresses.end(),
                        startsWith(interface.address)) ||
            std::any_of(leftOutNames.begin(), leftOutNames.end(), startsWith(interface.name))) {
            continue;
        }
        candidates.push_back(interface);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        const bool aPrivate = isPrivate(a.address);
        const bool bPrivate = isPrivate(b.address);
        if (aPrivate != bPrivate) {
            return aPrivate;
        }
        const bool aWired = Text::startsWith(a.name, "en");
        const bool bWired = Text::startsWith(b.name, "en");
        if (aWired != bWired) {
            return aWired;
        }
        return a.name < b.name;
    });
    if (candidates.empty()) {
        return std::nullopt;
    }
    return candidates.front().address;
}

} // namespace LocalAddress

namespace RelayAddress {

namespace {

constexpr size_t longestAddress = 299;

bool holdsWhiteSpace(const std::string& text) {
    static const auto whiteSpace = Text::Regex::make("\\p{White_Space}");
    if (!whiteSpace) {
        return true;
    }
    // A match that cannot be decided counts as white space: the address is then refused.
    return whiteSpace->search(text).value_or(true);
}

} // namespace

std::optional<std::string> parse(const CommandResult& result) {
    if (!result.ok()) {
        return std::nullopt;
    }
    std::optional<std::string> report;
    for (auto& line : Text::lines(result.output)) {
        if (Text::startsWith(line, "{")) {
            report = std::move(line);
        }
    }
    if (!report) {
        return std::nullopt;
    }
    auto value = parseJson(*report);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    auto member = value->find("address");
    if (member == value->end() || !member->is_string()) {
        return std::nullopt;
    }
    const auto& address = member->get_ref<const std::string&>();
    if (!Text::startsWith(address, "https://") || Text::characterCount(address) > longestAddress ||
        holdsWhiteSpace(address)) {
        return std::nullopt;
    }
    return address;
}

} // namespace RelayAddress

} // namespace vesk
