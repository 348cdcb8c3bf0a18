/*
 * Turns the wish record into a JSON object and back, and keeps that object in a single state file.
 * Loading runs read, parse and decode in a chain where each step needs the one before it, and a
 * break at any point gives the default record. Saving goes the other way through toJson. Both
 * directions share the two texts for the wish, so rawValue and wantFromRawValue must stay exact
 * inverses.
 */
#include "core/supervision/DesiredState.h"

#include "core/foundation/Files.h"

namespace vesk {

namespace {
// The wish and the choices made in setup are the person's own: owner-only, like the folder.
constexpr mode_t stateMode = 0600;
// A folder needs the execute bit to be entered, hence 0700 here against 0600 for the file.
constexpr mode_t supportMode = 0700;
} // namespace

// Everything other than running comes out as "stopped", so a third Want needs its own text here
// and in wantFromRawValue, or it would be saved as a stop.
std::string_view rawValue(DesiredState::Want want) {
    return want == DesiredState::Want::running ? "running" : "stopped";
}

std::optional<DesiredState::Want> wantFromRawValue(std::string_view text) {
    if (text == "running") {
        return DesiredState::Want::running;
    }
    if (text == "stopped") {
        return DesiredState::Want::stopped;
    }
    return std::nullopt;
}

json DesiredState::toJson() const {
    json object = json::object();
    object["want"] = std::string(rawValue(want));
    object["setupDone"] = setupDone;
    if (size) {
        object["size"] = vesk::toJson(*size);
    }
    // This tests for presence, not for the flag itself: a stored false is still written, so
    // "false" and "never settled" stay distinct across a save and a load.
    if (startedStack) {
        object["startedStack"] = *startedStack;
    }
    if (wipedAt) {
        object["wipedAt"] = *wipedAt;
    }
    if (computerKind) {
        object["computerKind"] = vesk::toJson(*computerKind);
    }
    if (fileVault) {
        object["fileVault"] = fileVault->toJson();
    }
    if (stoppedByQuit) {
        object["stoppedByQuit"] = *stoppedByQuit;
    }
    if (agentsWithoutPlan) {
        object["agentsWithoutPlan"] = *agentsWithoutPlan;
    }
    if (setupKind) {
        object["setupKind"] = vesk::toJson(*setupKind);
    }
    if (addressSeen) {
        object["addressSeen"] = *addressSeen;
    }
    return object;
}

namespace {

// An optional member read with `decode`; a present member that does not decode fails the reader.
template <typename T, typename Decode>
std::optional<T> optionalMember(JsonReader& reader, const json& object, const char* key,
                                Decode decode) {
    // After an earlier failure nothing more is decoded, since the record is already lost.
    if (!reader.ok() || !reader.has(key)) {
        return std::nullopt;
    }
    std::optional<T> value = decode(object.at(key));
    if (!value) {
        // The caller gets an empty optional for an absent member and for a bad one alike; only the
        // reader's failed state tells them apart.
        reader.fail();
    }
    return value;
}

} // namespace

std::optional<DesiredState> DesiredState::fromJson(const json& value) {
    JsonReader reader(value);
    DesiredState state;
    std::optional<Want> want = wantFromRawValue(reader.string("want"));
    state.setupDone = reader.boolean("setupDone");
    state.size = optionalMember<MachineSize>(reader, value, "size", machineSizeFromJson);
    state.startedStack = reader.optBoolean("startedStack");
    state.wipedAt = reader.optNumber("wipedAt");
    state.computerKind =
        optionalMember<ComputerKind>(reader, value, "computerKind", computerKindFromJson);
    state.fileVault =
        optionalMember<FileVaultChoice>(reader, value, "fileVault", FileVaultChoice::fromJson);
    state.stoppedByQuit = reader.optBoolean("stoppedByQuit");
    state.agentsWithoutPlan = reader.optBoolean("agentsWithoutPlan");
    state.setupKind = optionalMember<SetupKind>(reader, value, "setupKind", setupKindFromJson);
    state.addressSeen = reader.optBoolean("addressSeen");
    // The wish needs its own test: a text such as "paused" is a valid string to the reader, yet
    // wantFromRawValue gives nothing for it.
    if (!reader.ok() || !want) {
        return std::nullopt;
    }
    state.want = *want;
    return state;
}

DesiredState DesiredState::load(const Paths& paths) {
    std::optional<std::string> text = Files::read(paths.stateFile());
    std::optional<json> document = text ? parseJson(*text) : std::nullopt;
    std::optional<DesiredState> state = document ? fromJson(*document) : std::nullopt;
    return state.value_or(DesiredState{});
}

void DesiredState::save(const Paths& paths) const {
    Files::makeFolders(paths.support(), supportMode);
    Files::writeJson(paths.stateFile(), toJson(), stateMode);
}

} // namespace vesk
