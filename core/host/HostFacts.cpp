#include "core/host/HostFacts.h"

#include "core/foundation/Text.h"

#include <algorithm>
#include <charconv>

namespace vesk::HostCheck {

namespace {

// Lines: split at line feeds, empty lines dropped.
std::vector<std::string> linesOf(std::string_view text) {
    return Text::split(text, '\n');
}

// Words: split at blanks and tabs, empty pieces dropped.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// A whole word in base 10 with an optional sign; "10," or "(10" is not a number, and neither is
// one too large to hold.
std::optional<std::int64_t> numberOf(std::string_view word) {
    std::string_view digits = word;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Without blanks and line ends (LF to CR, NEL, LS, PS) at either end; a tab stays.
std::string_view trimBlanksAndLineEnds(std::string_view text) {
    static constexpr std::string_view ends[] = {" ",  "\n",       "\v",           "\f",
                                                "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::string_view end : ends) {
            if (Text::startsWith(text, end)) {
                text.remove_prefix(end.size());
                trimmed = true;
            }
            if (Text::endsWith(text, end)) {
                text.remove_suffix(end.size());
                trimmed = true;
            }
        }
    }
    return text;
}

bool isSleepDisabledKey(std::string_view key) {
    return Text::lower(key) == "sleepdisabled";
}

void addOnce(std::vector<std::string>& list, std::string name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(std::move(name));
    }
}

} // namespace

std::optional<std::pair<std::string, std::int64_t>> keyValue(std::string_view line) {
    std::vector<std::string_view> words = wordsOf(line);
    for (size_t i = 0; i < words.size(); ++i) {
        std::optional<std::int64_t> number = numberOf(words[i]);
        if (!number) {
            continue;
        }
        if (i == 0) {
            return std::nullopt;
        }
        std::string key(words[0]);
        for (size_t j = 1; j < i; ++j) {
            key += ' ';
            key += words[j];
        }
        return std::pair{std::move(key), *number};
    }
    return std::nullopt;
}

PmsetSettings parsePmset(std::string_view text) {
    PmsetSettings settings;
    for (const std::string& line : linesOf(text)) {
        std::vector<std::string_view> words = wordsOf(line);
        if (words.size() < 2) {
            continue;
        }
        std::optional<std::int64_t> number = numberOf(words[1]);
        if (!number) {
            continue;
        }
        if (words[0] == "sleep") {
            settings.sleepMinutes = *number;
        } else if (words[0] == "autorestart") {
            settings.autorestart = *number != 0;
        }
    }
    return settings;
}

SleepFacts parseSleep(std::string_view custom, std::string_view batt, std::string_view assertions,
                      std::string_view current) {
    SleepFacts facts;
    std::string section;
    bool batterySection = false;
    for (const std::string& line : linesOf(custom)) {
        std::string trimmed = Text::trimBlanks(line);
        bool indented = line.front() == ' ' || line.front() == '\t';
        if (!indented && Text::endsWith(trimmed, ":")) {
            section = trimmed.substr(0, trimmed.size() - 1);
            if (section == "Battery Power") {
                batterySection = true;
            }
            continue;
        }
        auto pair = keyValue(trimmed);
        if (!pair) {
            continue;
        }
        const auto& [key, value] = *pair;
        if (key == "sleep") {
            if (section == "AC Power") {
                facts.acSleepMinutes = value;
            } else if (section == "Battery Power") {
                facts.batterySleepMinutes = value;
            }
        } else if (isSleepDisabledKey(key)) {
            if (value != 0) {
                facts.sleepDisabled = true;
            }
        } else if (section == "AC Power" && value != 0) {
            std::string lowered = Text::lower(key);
            if (contains(lowered, "prevent") && contains(lowered, "sleep")) {
                facts.acKeptAwake = true;
            }
        }
    }

    facts.hasBattery = batterySection || contains(batt, "InternalBattery");

    constexpr std::string_view drawing = "Now drawing from '";
    size_t from = batt.find(drawing);
    facts.onBattery = from != std::string_view::npos &&
                      Text::startsWith(batt.substr(from + drawing.size()), "Battery Power");

    for (const std::string& line : linesOf(current)) {
        auto pair = keyValue(Text::trimBlanks(line));
        if (!pair) {
            continue;
        }
        if (pair->first == "sleep") {
            facts.currentSleepMinutes = pair->second;
        } else if (isSleepDisabledKey(pair->first) && pair->second != 0) {
            facts.sleepDisabled = true;
        }
    }

    facts.heldAwakeBy = heldAwake(assertions);
    return facts;
}

std::vector<std::string> heldAwake(std::string_view text) {
    std::vector<std::string> held;
    std::optional<std::string> pending;
    auto settle = [&] {
        if (pending) {
            addOnce(held, std::move(*pending));
            pending.reset();
        }
    };
    for (const std::string& line : linesOf(text)) {
        if (contains(line, "Timeout will fire")) {
            // The holder above lets go by itself.
            pending.reset();
            continue;
        }
        if (!contains(line, "pid ")) {
            continue;
        }
        settle();
        if (!contains(line, " PreventUserIdleSystemSleep ") &&
            !contains(line, " PreventSystemSleep ")) {
            continue;
        }
        size_t open = line.find('(');
        if (open == std::string::npos) {
            continue;
        }
        size_t close = line.find(')', open + 1);
        if (close == std::string::npos) {
            continue;
        }
        std::string name = line.substr(open + 1, close - open - 1);
        if (name != "powerd") {
            pending = std::move(name);
        }
    }
    settle();
    return held;
}

std::optional<bool> parseFileVault(std::string_view text) {
    if (contains(text, "FileVault is On")) {
        return true;
    }
    if (contains(text, "FileVault is Off")) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> parseRemoteLogin(std::string_view text) {
    for (const std::string& line : linesOf(text)) {
        // Quoted, so that a longer service name that starts the same way does not count.
        if (!contains(line, "\"com.openssh.sshd\"")) {
            continue;
        }
        // The list names disabled services: "false" (macOS 12 and earlier) means not disabled.
        if (contains(line, "=> enabled") || contains(line, "=> false")) {
            return true;
        }
        if (contains(line, "=> disabled") || contains(line, "=> true")) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<bool> parseHasInternalBattery(std::string_view text) {
    std::string_view trimmed = trimBlanksAndLineEnds(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return contains(trimmed, "InternalBattery");
}

std::optional<bool> isLaptop(std::string_view batt, std::string_view smartBattery) {
    if (std::optional<bool> answer = parseHasInternalBattery(batt)) {
        return answer;
    }
    std::string_view trimmed = trimBlanksAndLineEnds(smartBattery);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return contains(trimmed, "AppleSmartBattery");
}

} // namespace vesk::HostCheck
