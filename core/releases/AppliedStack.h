#pragma once

#include "core/foundation/Paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

// Which compose file runs on a release with a protected core, and why: the record kept in the
// stack folder as applied.json.
struct AppliedStack {
    enum class Source {
        own,      // "own": the install's own stack file from the code volume
        lastGood, // "last-good": the last own stack file the stack check allowed
        release,  // "release": the release's own compose file
    };

    Source source = Source::release;
    std::int64_t release = 0;            // the version the stack was put together for
    std::optional<std::string> seenHash; // hash of the own stack folder as read; none without one
    std::vector<std::string> refused;    // why the own stack file is not the one running
    double at = 0;                       // when the choice was made, seconds since 1970

    // The record in stack/applied.json; none when it is missing, unreadable or does not read.
    static std::optional<AppliedStack> load(const Paths& paths);
    // Writes stack/applied.json atomically. Does not make the stack folder; a failed write keeps
    // the old file and reports nothing.
    void save(const Paths& paths) const;
    // The sentence for the person about refused own stack files; empty when none were refused or
    // the own one runs.
    std::string said() const;

    // The JSON form: "source" as its text, "release", "seenHash" (left out when none), "refused"
    // and "at". Reading needs every key but "seenHash" and one of the three source texts.
    nlohmann::json toJson() const;
    static std::optional<AppliedStack> fromJson(const nlohmann::json& value);

    bool operator==(const AppliedStack&) const = default;
};

} // namespace vesk
