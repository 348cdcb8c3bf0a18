#include "core/releases/AppliedStack.h"

#include "core/foundation/Files.h"
#include "core/foundation/Json.h"

#include <exception>

namespace vesk {

namespace {

// The record says which compose file runs on the person's Mac: owner-only like the stack folder.
constexpr mode_t recordMode = 0600;

const char* nameOf(AppliedStack::Source source) {
    switch (source) {
    case AppliedStack::Source::own:
        return "own";
    case AppliedStack::Source::lastGood:
        return "last-good";
    case AppliedStack::Source::release:
        break;
    }
    return "release";
}

std::optional<AppliedStack::Source> sourceNamed(const std::string& text) {
    if (text == "own") {
        return AppliedStack::Source::own;
    }
    if (text == "last-good") {
        return AppliedStack::Source::lastGood;
    }
    if (text == "release") {
        return AppliedStack::Source::release;
    }
    return std::nullopt;
}

} // namespace

nlohmann::json AppliedStack::toJson() const {
    nlohmann::json value = {
        {"source", nameOf(source)}, {"release", release}, {"refused", refused}, {"at", at}};
    if (seenHash) {
        value["seenHash"] = *seenHash;
    }
    return value;
}

std::optional<AppliedStack> AppliedStack::fromJson(const nlohmann::json& value) {
    JsonReader reader(value);
    AppliedStack applied;
    const auto chosen = sourceNamed(reader.string("source"));
    applied.release = reader.integer("release");
    applied.seenHash = reader.optString("seenHash");
    applied.refused = reader.strings("refused");
    applied.at = reader.number("at");
    if (!reader.ok() || !chosen) {
        return std::nullopt;
    }
    applied.source = *chosen;
    return applied;
}

std::optional<AppliedStack> AppliedStack::load(const Paths& paths) {
    const auto bytes = Files::read(paths.appliedFile());
    if (!bytes) {
        return std::nullopt;
    }
    const auto value = parseJson(*bytes);
    return value ? fromJson(*value) : std::nullopt;
}

void AppliedStack::save(const Paths& paths) const {
    try {
        Files::writeJson(paths.appliedFile(), toJson(), recordMode);
    } catch (const std::exception&) {
        // The old record stays; the compose file it describes was written already.
    }
}

std::string AppliedStack::said() const {
    if (refused.empty() || source == Source::own) {
        return {};
    }
    std::string items;
    for (size_t i = 0; i < refused.size() && i < 3; ++i) {
        if (i > 0) {
            items += "; ";
        }
        items += refused[i];
    }
    if (refused.size() > 3) {
        items += "; and " + std::to_string(refused.size() - 3) + " more";
    }
    const char* leadIn =
        source == Source::lastGood
            ? "Vesk's own stack file asks for things that are not allowed, so Vesk runs on the "
              "last one of its own that was allowed: "
            : "Vesk's own stack file asks for things that are not allowed, so Vesk runs on the "
              "release's: ";
    return leadIn + items + ".";
}

} // namespace vesk
