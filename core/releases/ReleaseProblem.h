#pragma once

#include "core/foundation/Error.h"

#include <string>

namespace vesk {

// Why a release document is not taken. what() is the sentence the person reads.
class ReleaseProblem : public Error {
public:
    enum class Kind {
        notARelease,
        unknownKey,
        wrongChannel,
        doesNotHoldTogether,
        needsNewerApp,
        otherLine,
        badSignature,
    };

    static ReleaseProblem notARelease(std::string detail) { return {Kind::notARelease, detail}; }
    static ReleaseProblem unknownKey(std::string keyId) { return {Kind::unknownKey, keyId}; }
    static ReleaseProblem wrongChannel(std::string channel) { return {Kind::wrongChannel, channel}; }
    static ReleaseProblem doesNotHoldTogether(std::string detail) {
        return {Kind::doesNotHoldTogether, detail};
    }
    static ReleaseProblem needsNewerApp(std::string minApp) { return {Kind::needsNewerApp, minApp}; }
    static ReleaseProblem otherLine(std::string line) { return {Kind::otherLine, line}; }
    static ReleaseProblem badSignature() { return {Kind::badSignature, ""}; }

    Kind kind() const { return kind_; }
    // The payload of the case: a detail, a key id, a channel, a version or a line; empty for a bad
    // signature.
    const std::string& detail() const { return detail_; }
    std::string description() const { return what(); }

    bool operator==(const ReleaseProblem& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_;
    }

    static std::string sentence(Kind kind, const std::string& detail);

private:
    ReleaseProblem(Kind kind, const std::string& detail)
        : Error(sentence(kind, detail)), kind_(kind), detail_(detail) {}
    Kind kind_;
    std::string detail_;
};

} // namespace vesk
