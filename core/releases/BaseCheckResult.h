#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The verdict of a release's own check, run in throw-away containers before the release is taken.
struct BaseCheckResult {
    // The check program was run, whatever came of it; false when its network or database could
    // not be brought up first.
    bool ran = false;
    // The check passed; never true when it did not run.
    bool passed = false;
    // One "<name>: <why>" per failed check, or the one sentence saying why there is no verdict;
    // empty when it passed.
    std::vector<std::string> failed;
    // How many checks passed, as the check program reported; 0 without a report.
    std::int64_t passedCount = 0;

    // Reads the verdict from the check program's output (the last line beginning "VESK-CHECK ",
    // followed by a JSON object) and its exit status. Pure.
    static BaseCheckResult parse(std::string_view output, int exitStatus);

    bool operator==(const BaseCheckResult&) const = default;
};

} // namespace vesk
