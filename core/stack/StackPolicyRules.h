#pragma once

// Helpers shared by the rule files of the stack policy check; not part of its interface.

#include "core/foundation/Text.h"
#include "core/stack/StackPolicy.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::StackPolicy::detail {

using Problems = std::vector<std::string>;

// The member of an object, or null when the value is not an object or lacks the key.
const json& member(const json& value, std::string_view key);
// The value when it is an object, else the empty object.
const json& objectOr(const json& value);
// The value when it is a text, else the empty text.
std::string textOr(const json& value);
// The text form of a value: a text unchanged, a number in decimal (a whole float without its
// fraction), a boolean as 1 or 0, anything else as its canonical form.
std::string textOf(const json& value);
// An optional sign and digits only, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text);
bool holds(const std::vector<std::string>& list, std::string_view item);
using Text::joined;
std::string upper(std::string_view text);
std::string singleQuoted(std::string_view text);

// The location made absolute (from the working folder), without "." and ".." parts, with its
// symbolic links resolved; absent when it holds a zero byte, a link cannot be resolved (it
// dangles or loops) or the file system does not answer.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& location);
// Whether a resolved path is the folder or below it.
bool isInside(const std::filesystem::path& resolved, const std::filesystem::path& folder);
// The bytes of a regular file (never a pipe or a device, which could stall the check).
std::optional<std::string> readRegularFile(const std::filesystem::path& path);

// The secrets of stack.env that the raw stack file fills in by name, followed into the services
// of the resolved model where the release itself hands them out so.
void secretProblems(std::string_view bytes, const json& compose, const json& reference,
                    const json& policy, Problems& problems);
// Every other way Compose hands a service what stack.env sets: names without values, the files
// that the stack file pulls in, top-level secrets and configs, and, with `secrets`, the secret
// values wherever they show in the file resolved with them.
void handedSecretProblems(const json& compose, const json& reference, const json& policy,
                          const std::optional<std::filesystem::path>& stackDir,
                          const std::string* text, const StackSecrets* secrets,
                          Problems& problems);
// Whether the text fills in the variable in any spelling Compose reads ("$$" fills in nothing).
bool fillsIn(std::string_view text, std::string_view variable);
// Stack-wide rules: top-level keys, protected networks, networks, named volumes, required services.
void stackWideProblems(const json& compose, const json& reference, const json& policy,
                       Problems& problems);
// Host ports that the release's services publish, or that the public-port rules give a service,
// published by another service.
void reservedPortProblems(const json& services, const json& reference, const json& policy,
                          Problems& problems);
// The rules of one service, with its build.
void serviceProblems(const std::string& name, const json& service, const json& compose,
                     const json& reference, const json& policy, const std::string& base,
                     const std::optional<std::filesystem::path>& stackDir, Problems& problems);
// What a service reaches on the network: the names it answers to, the outside hosts it could
// answer for, the namespace it shares and its raw access to the release's networks.
void networkProblems(const std::string& name, const std::string& label, const json& service,
                     const json& compose, const json& reference, const json& policy,
                     Problems& problems);
// Each mount that a service gets, its own and those it takes through volumes_from.
void mountProblems(const std::string& name, const std::string& label, const json& service,
                   const json& compose, const json& policy, Problems& problems);
// Whether two values of a service's key, or two whole services, mean the same to Compose in
// whichever of its spellings each is written.
bool sameToCompose(const std::string& key, const json& a, const json& b);
bool sameServiceToCompose(const json& service, const json& released);
// The variables of an `environment` value, in its mapping or its "NAME=value" list form, each with
// its value as text (absent for a name without one).
std::vector<std::pair<std::string, std::optional<std::string>>> variablesOf(const json& values);
// The keys, in sorted order, in which a service means something else to Compose than the released
// one does, apart from its share of memory and processors (the limits in `deploy` too) and the
// keys `aside`.
std::vector<std::string> changedKeys(const json& service, const json& released,
                                     const std::set<std::string>& aside);
// The released services that the release hands the stack's secrets.
std::set<std::string> servicesHandedSecrets(const json& reference);
// A capability as a service adds it, named as the policy lists it: in capitals, without "CAP_".
std::string addedCapability(const std::string& entry);
// The rules of a service that builds its own image.
void buildProblems(const std::string& name, const json& service, const json& reference,
                   const json& policy, const std::string& base,
                   const std::optional<std::filesystem::path>& stackDir, Problems& problems);

} // namespace vesk::StackPolicy::detail
