/*
 * Takes one look at the machine through the supervisor, joins it with the stored desired state and
 * prints both as JSON. The values go from the snapshot into an Out, from there into a JSON value,
 * and a recursive writer then lays that out as text. No change lock is taken, so the look and the
 * stored state may come from slightly different moments.
 */
#include "hostd/StatusCommand.h"

#include "hostd/Commands.h"

#include "core/supervision/DesiredState.h"

namespace vesk::hostd {

namespace {

// Appends the value where the text now ends: the caller has already written its indent or its key.
// Members go one level deeper than the closing bracket, so at depth 1 they get 4 blanks and the
// bracket gets 2.
void write(const nlohmann::json& value, int depth, std::string& text) {
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<size_t>(depth) * 2, ' ');
    // Empty objects and lists fall through to the last branch, where dump writes them as "{}" or
    // "[]" without a line break.
    if (value.is_object() && !value.empty()) {
        text += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) { // nlohmann keeps objects sorted by key
            // The comma goes before each member but the first, so none is left after the last one.
            text += first ? "" : ",\n";
            first = false;
            // Dumping the key as a JSON text quotes and escapes it; broken UTF-8 is replaced here
            // too, where the default would throw.
            text += inner + nlohmann::json(key).dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace);
            text += " : ";
            write(member, depth + 1, text);
        }
        text += "\n" + outer + "}";
    } else if (value.is_array() && !value.empty()) {
        text += "[\n";
        bool first = true;
        for (const auto& entry : value) {
            text += first ? "" : ",\n";
            first = false;
            text += inner;
            write(entry, depth + 1, text);
        }
        text += "\n" + outer + "]";
    } else {
        // A text with broken UTF-8 (a container's status is Docker's own words) keeps its place
        // with U+FFFD instead of failing the whole answer.
        text += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

} // namespace

nlohmann::json Out::toJson() const {
    // Made as an array from the start: a default value would be null, and a look without services
    // would then print null instead of "[]".
    nlohmann::json list = nlohmann::json::array();
    for (const auto& service : services) {
        list.push_back(service.toJson());
    }
    return {{"machineRunning", machineRunning},
            {"dockerReachable", dockerReachable},
            {"want", want},
            {"services", list}};
}

std::string prettyJson(const nlohmann::json& value) {
    std::string text;
    write(value, 0, text);
    return text;
}

std::string statusJson(const Out& out) {
    return prettyJson(out.toJson());
}

int status(Hostd& hostd) {
    const Snapshot seen = hostd.sup.look().snapshot;
    const DesiredState wanted = DesiredState::load(hostd.paths);
    const Out out{.machineRunning = seen.machineRunning,
                  .dockerReachable = seen.dockerReachable,
                  .want = std::string(rawValue(wanted.want)),
                  .services = seen.services};
    hostd.out.say(statusJson(out));
    return exitDone;
}

} // namespace vesk::hostd
