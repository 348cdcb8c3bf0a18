#pragma once

// Small helpers that the updater's operations share for their log lines and sentences.

#include "core/foundation/Command.h"
#include "core/foundation/Log.h"
#include "core/foundation/Paths.h"
#include "core/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::updaterWords {

inline void say(const Log& log, const std::string& line) {
    if (log) {
        log(line);
    }
}

// What a failed program said: its error text, or its output when the error text is empty.
inline std::string said(const CommandResult& result) {
    return Text::trim(Text::decodeUtf8(result.error.empty() ? result.output : result.error));
}

// The first `count` user-perceived characters of the text; all of it when it is shorter.
inline std::string firstCharacters(std::string_view text, std::size_t count) {
    std::string first;
    std::size_t taken = 0;
    for (auto& character : Text::characters(text)) {
        if (taken++ == count) {
            break;
        }
        first += character;
    }
    return first;
}

using Text::joined;

// Whole minutes of a time-out for a log line; a value that is no number prints 0.
inline std::string wholeMinutes(double seconds) {
    const double minutes = std::floor(seconds / 60);
    if (!std::isfinite(minutes)) {
        return "0";
    }
    return std::to_string(static_cast<std::int64_t>(
        std::clamp(minutes, 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max()))));
}

// A release's name at the start of a sentence: "base 2.1.3" becomes "Base 2.1.3"; a name that
// begins with a digit stays as it is.
inline std::string capitalised(std::string name) {
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') {
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    }
    return name;
}

inline std::filesystem::path nextComposeFile(const Paths& paths) {
    return paths.stack() / "compose.next.yml";
}

} // namespace vesk::updaterWords
