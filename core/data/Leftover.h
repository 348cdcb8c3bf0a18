#pragma once

#include "core/foundation/Command.h"
#include "core/stack/Stack.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The data of an earlier install of Vesk that a new setup can find in the Linux machine: its
// Docker volumes, or a database made with another password than this install's. Pure deciding
// functions and the commands of both ways out (keep the earlier Vesk: start its database and give
// it this install's password; start fresh: take the stack down with its volumes). Nothing here runs
// a command.
namespace vesk::Leftover {

// What was found.
struct Found {
    enum class Kind { volumes, passwordRefused };

    Kind kind = Kind::volumes;
    // The earlier install's volumes (full Docker volume names), for Kind::volumes.
    std::vector<std::string> names;

    static Found volumes(std::vector<std::string> names) {
        return {Kind::volumes, std::move(names)};
    }
    static Found passwordRefused() { return {Kind::passwordRefused, {}}; }

    // The sentence shown to the person.
    std::string why() const;

    bool operator==(const Found&) const = default;
};

// The Compose volumes that count as an earlier install's data, in this order.
const std::vector<std::string>& dataVolumes();

// docker volume ls of the project's volumes, one name per line.
Command listVolumes(const Stack& stack);
// pg_isready in the database service.
Command databaseReady(const Stack& stack);
// Starts the database service alone.
Command startDatabase(const Stack& stack);
// Gives the database role this password. The statement travels on standard input only, so the
// password never shows in the command's text; the caller must not log the command's input. None
// for a password that is empty or holds anything but ASCII letters and digits (which is what keeps
// it inside the statement's quoted literal).
std::optional<Command> setPassword(const Stack& stack, const std::string& password);
// Takes the stack down with its volumes.
Command removeStack(const Stack& stack);
// Removes these volumes, in this order; none for an empty list.
std::optional<Command> removeVolumes(const Stack& stack, const std::vector<std::string>& names);

// The volume names in the listing's output: one per line, trimmed, sorted.
std::vector<std::string> volumes(std::string_view output);
// Volumes of an earlier install among the names, kept in their order; none once this install has
// finished setup or started its stack, or when no name is one of dataVolumes() (bare or with
// "vesk_" in front; letter case counts).
std::optional<Found> decide(bool setupDone, bool startedStack,
                            const std::vector<std::string>& volumes);
// Whether the text holds the database server's refusal of the password of the role vesk, in any
// letter case.
bool passwordRefused(std::string_view text);

} // namespace vesk::Leftover
