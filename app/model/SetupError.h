#pragma once

#include "core/foundation/Error.h"

#include <string>

namespace vesk {

// The error of the model's setup steps and administrator scripts: one sentence for the person.
class SetupError : public Error {
public:
    explicit SetupError(const std::string& description) : Error(description) {}
    std::string description() const { return what(); }
};

} // namespace vesk
