#pragma once

// Two signed base releases whose compose text names their version, so that the compose file in
// place tells which release runs: the older is "base 2.1.2", the newer "base 2.1.3".

#include "tests/support/ReleaseSigner.h"

#include <cstdint>
#include <map>
#include <string>

namespace vesk::test::named {

inline constexpr std::int64_t older = 20250105230000;
inline constexpr std::int64_t newer = 20250131091500;

inline const ReleaseSigner& signer() {
    static const ReleaseSigner s;
    return s;
}

inline const std::string& document(std::int64_t version) {
    static std::map<std::int64_t, std::string> made;
    auto it = made.find(version);
    if (it == made.end()) {
        auto payload = ReleasePayload::base(version);
        payload["compose"] = payload["compose"].get<std::string>() + "# release " +
                             std::to_string(version) + "\n";
        if (version == older) {
            payload["level"] = "2.1.2";
        }
        ReleasePayload::reseal(payload);
        it = made.emplace(version, signer().document(payload)).first;
    }
    return it->second;
}

} // namespace vesk::test::named
