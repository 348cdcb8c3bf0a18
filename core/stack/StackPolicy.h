#pragma once

#include "core/foundation/Text.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The check that stands between an install's own stack file and the machine: it compares the
// resolved compose model with the release's own compose file and the release's stack policy, and
// answers with every problem found, one plain sentence each. An empty list allows the file.
//
// Every function here is pure apart from reading the stack folder's compose.yml and Dockerfiles and
// resolving symbolic links; none of them throws. An absent JSON value and null are the same here:
// a member that is missing is read as null.
namespace vesk::StackPolicy {

using nlohmann::json;

// The release's stack policy: the object of the text when it is JSON whose `format` is 1.
std::optional<json> policy(std::string_view text);

// What stack.env hands to the stack, for the rules that keep its secrets with the release's own
// services. The values and both resolved models hold secrets: they live in memory only, and no
// problem sentence ever quotes them.
struct StackSecrets {
    // Every name that stack.env sets (the secret names count whether or not they are here).
    std::vector<std::string> names;
    // Each secret of stack.env with its value.
    std::vector<std::pair<std::string, std::string>> values;
    // The own stack file and the release's, each resolved as `up` runs it: with the stack's
    // environment files, every value filled in and every profile's services.
    json own;
    json reference;
};

// Every problem of the own stack file, in the fixed order of the rules: the text of the file, the
// stack-wide rules, the published ports, then each service in sorted order (with its build), then
// the secrets of stack.env found in the file resolved with them. `base` is the release's base
// image (empty: the reference's core image). Without `text` the text rules read `compose.yml` in
// `stackDir`; without either they are skipped. Without `secrets` the secrets are followed by their
// names alone; with them, a secret's value that a problem would quote, in any case or spelling,
// stands there as its name in brackets.
std::vector<std::string> check(const json& compose, const json& reference, const json& policy,
                               const std::string& base,
                               const std::optional<std::filesystem::path>& stackDir,
                               const std::optional<std::string>& text = std::nullopt,
                               const StackSecrets* secrets = nullptr);

// Each element's text form when the value is a list, else nothing.
std::vector<std::string> strings(const json& value);
// Whether a value is set: not null, not zero or false, not an empty text, list or object.
bool truthy(const json& value);
// Compact JSON with sorted keys; a single value is wrapped in a list, null is "null". Whole-number
// floats print as integers (80.0 equals 80), booleans stay booleans (true differs from 1).
std::string canonical(const json& value);

// The rules on the raw bytes of a stack file.
std::vector<std::string> textProblems(std::string_view bytes,
                                      const std::vector<std::string>& words);
// The rules on published ports, for the compose model's `services` object.
std::vector<std::string> publicPortProblems(const json& services, const json& policy);
// The rules on a build object's Dockerfile (without the service's label).
std::vector<std::string> dockerfileProblems(const json& build, const std::string& base,
                                            const std::optional<std::filesystem::path>& stackDir);

// An object's keys in sorted order, else `strings`.
std::vector<std::string> names(const json& value);
// The paths of a service's `env_file` in either of its forms.
std::vector<std::string> envFiles(const json& value);
// One entry per FROM instruction that names something: the image as written, or the empty text
// for an earlier build stage.
std::vector<std::string> froms(std::string_view dockerfile);

// Service keys with a rule of their own, never reported as keys that are not allowed.
const std::set<std::string>& saidOnItsOwn();

struct HiddenText {
    std::optional<Text::Regex> pattern;
    std::string description;
};
// Ways of spelling a key without writing it plainly.
const std::vector<HiddenText>& hidden();
// A lower-case domain name of 4 to 253 characters.
const std::optional<Text::Regex>& domainShape();

} // namespace vesk::StackPolicy
