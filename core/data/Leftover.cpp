/*
 * Builds the Docker commands for finding, keeping or removing an earlier install's data, and
 * judges their output without running them. The listing command's output goes through volumes,
 * which cleans and sorts it, and then to decide, which turns it into a Found or nothing. A refused
 * password is recognised separately, from the text of an error. Nothing is remembered between
 * calls, so running the commands in a sensible order is the caller's task.
 */
#include "core/data/Leftover.h"

#include "core/foundation/Text.h"

#include <algorithm>

namespace vesk::Leftover {

namespace {

constexpr const char* service = "postgres";
constexpr const char* role = "vesk";
constexpr const char* volumePrefix = "vesk_";
// The database server's own sentence when it refuses a password, lower-cased.
constexpr const char* refusal = "password authentication failed for user \"vesk\"";

// Written as plain ranges so that no locale can let in more; setPassword relies on quotes and
// backslashes failing here.
bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string Found::why() const {
    switch (kind) {
    case Kind::volumes:
        return "This Mac already has a Vesk from an earlier install, with its chats, memory and "
               "settings.";
    case Kind::passwordRefused:
        return "Vesk's database on this Mac was made by an earlier install, and it does not take "
               "this install's password.";
    }
    return "";
}

// These are short names, without the "vesk_" that full Docker names carry; decide strips it before
// comparing.
const std::vector<std::string>& dataVolumes() {
    static const std::vector<std::string> names{"pgdata", "code",        "core-data",  "keys",
                                                "extra",  "worker-home", "guard-state"};
    return names;
}

// Selects by the label Compose puts on a project's volumes, so a volume merely named alike is not
// listed.
Command listVolumes(const Stack& stack) {
    return stack.docker({"volume", "ls", "--quiet", "--filter",
                         std::string("label=com.docker.compose.project=") + Paths::composeProject},
                        30);
}

Command databaseReady(const Stack& stack) {
    return stack.compose({"exec", "-T", service, "pg_isready", "-U", role, "-d", role},
                         std::nullopt, 30);
}

Command startDatabase(const Stack& stack) {
    return stack.compose({"up", "--detach", service}, std::nullopt, 600);
}

std::optional<Command> setPassword(const Stack& stack, const std::string& password) {
    if (password.empty() || !std::all_of(password.begin(), password.end(), isAsciiLetterOrDigit)) {
        return std::nullopt;
    }
    // Without a terminal (-T) psql reads the statement from standard input. ON_ERROR_STOP makes it
    // exit with an error when the statement fails; otherwise it would end as if all went well.
    Command command = stack.compose({"exec", "-T", service, "psql", "-U", role, "-d", "postgres",
                                     "-v", "ON_ERROR_STOP=1", "-q"},
                                    std::nullopt, 60);
    command.input = "ALTER ROLE vesk WITH PASSWORD '" + password + "';\n";
    return command;
}

Command removeStack(const Stack& stack) {
    return stack.compose({"down", "--volumes", "--remove-orphans"}, std::nullopt, 600);
}

// Docker's volume rm needs at least one name, so an empty list gives no command.
std::optional<Command> removeVolumes(const Stack& stack, const std::vector<std::string>& names) {
    if (names.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> arguments{"volume", "rm", "--force"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    return stack.docker(std::move(arguments), 120);
}

std::vector<std::string> volumes(std::string_view output) {
    std::vector<std::string> names;
    for (const auto& line : Text::lines(output)) {
        std::string name = Text::trim(line);
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Found> decide(bool setupDone, bool startedStack,
                            const std::vector<std::string>& volumes) {
    if (setupDone || startedStack) {
        return std::nullopt;
    }
    const auto& known = dataVolumes();
    const std::size_t prefixLength = std::string_view(volumePrefix).size();
    std::vector<std::string> kept;
    for (const auto& name : volumes) {
        // Only the comparison uses the short form: "vesk_code" loses five characters and matches
        // "code", but the full name is kept, as removing the volume needs it. "vesk_other" becomes
        // "other" and is dropped.
        const std::string_view shortForm = Text::startsWith(name, volumePrefix)
                                               ? std::string_view(name).substr(prefixLength)
                                               : std::string_view(name);
        if (std::find(known.begin(), known.end(), shortForm) != known.end()) {
            kept.push_back(name);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return Found::volumes(std::move(kept));
}

bool passwordRefused(std::string_view text) {
    return Text::lower(text).find(refusal) != std::string::npos;
}

} // namespace vesk::Leftover
