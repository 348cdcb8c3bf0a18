#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {

// What the last update check (or going back, or applying the install's own stack file) did, kept
// beside the releases for the person to read. The empty status is an empty note and nothing else.
struct UpdateStatus {
    std::optional<double> checkedAt;   // seconds since 1970
    std::optional<std::int64_t> waiting; // a newer release recorded, not yet in place
    std::string note;                  // the sentence for the person
    std::optional<std::vector<std::string>> failedChecks;
    std::optional<std::vector<std::string>> refusedStack;

    // An object keyed by the field names; absent fields are left out, the note never is.
    nlohmann::json toJson() const;
    // Absent unless "note" is text and every other member is absent, null or of its type.
    static std::optional<UpdateStatus> fromJson(const nlohmann::json& value);

    bool operator==(const UpdateStatus&) const = default;
};

} // namespace vesk
