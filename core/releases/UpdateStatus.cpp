#include "core/releases/UpdateStatus.h"

#include "core/foundation/Json.h"

namespace vesk {

nlohmann::json UpdateStatus::toJson() const {
    nlohmann::json value = {{"note", note}};
    if (checkedAt) {
        value["checkedAt"] = *checkedAt;
    }
    if (waiting) {
        value["waiting"] = *waiting;
    }
    if (failedChecks) {
        value["failedChecks"] = *failedChecks;
    }
    if (refusedStack) {
        value["refusedStack"] = *refusedStack;
    }
    return value;
}

std::optional<UpdateStatus> UpdateStatus::fromJson(const nlohmann::json& value) {
    JsonReader reader(value);
    UpdateStatus status;
    status.checkedAt = reader.optNumber("checkedAt");
    status.waiting = reader.optInteger("waiting");
    status.note = reader.string("note");
    status.failedChecks = reader.optStrings("failedChecks");
    status.refusedStack = reader.optStrings("refusedStack");
    return reader.ok() ? std::optional(std::move(status)) : std::nullopt;
}

} // namespace vesk
