// The rules on the raw bytes of the stack file, before any parser has read them.

#include "core/stack/StackPolicy.h"

#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicyRules.h"


namespace vesk::StackPolicy {

std::vector<std::string> textProblems(std::string_view bytes,
                                      const std::vector<std::string>& words) {
    using namespace std::string_view_literals;
    const bool byteOrderMark = Text::startsWith(bytes, "\xEF\xBB\xBF"sv) ||
                               Text::startsWith(bytes, "\xFF\xFE"sv) ||
                               Text::startsWith(bytes, "\xFE\xFF"sv);
    if (bytes.find('\0') != std::string_view::npos || byteOrderMark || !Text::isValidUtf8(bytes)) {
        return {"the stack file is not plain UTF-8 text"};
    }

    std::vector<std::string> problems;
    for (const auto& word : words) {
        if (bytes.find(word) != std::string_view::npos) {
            problems.push_back("the stack file uses '" + word +
                               "', which reads another file of the machine into it");
        }
    }
    for (const auto& row : hidden()) {
        // A search that runs out of time, or a pattern that is missing, cannot show the text
        // clean: it counts as a match, so such a file is never allowed.
        std::optional<bool> found = row.pattern ? row.pattern->search(bytes) : std::nullopt;
        if (found.value_or(true)) {
            problems.push_back("the stack file " + row.description +
                               ", which could hide a key this check refuses");
        }
    }
    return problems;
}

namespace detail {

namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// Whether the text fills in the variable: "$NAME" or "${NAME" followed by anything that ends the
// name ("}", ":-", "-", "?", "+", ...). "$$" is a dollar sign of its own and fills in nothing.
bool fillsIn(std::string_view text, std::string_view variable) {
    for (size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at)) {
        if (at + 1 < text.size() && text[at + 1] == '$') {
            at += 2;
            continue;
        }
        size_t start = at + 1;
        if (start < text.size() && text[start] == '{') {
            ++start;
        }
        size_t end = start;
        while (end < text.size() && isNameCharacter(text[end])) {
            ++end;
        }
        if (text.substr(start, end - start) == variable) {
            return true;
        }
        at = start;
    }
    return false;
}

namespace {

size_t occurrences(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace

void secretProblems(std::string_view bytes, const json& compose, const json& reference,
                    const json& policy, Problems& problems) {
    const json& services = objectOr(member(compose, "services"));
    const json& releasedServices = objectOr(member(reference, "services"));
    const auto protectedServices = strings(member(policy, "protected_services"));
    const std::string closing = ", which only the release's own services may read";
    for (const std::string& secret : StackFiles::secretNames()) {
        if (!fillsIn(bytes, secret)) {
            continue;
        }
        // A release may itself hand a secret to its services by name; a copy of its file then
        // names it too. Its value then shows in the resolved release, and the own services must not
        // hold it more often than their released forms do.
        std::optional<std::string> value;
        for (const auto& [name, service] : releasedServices.items()) {
            const json& given = member(member(service, "environment"), secret);
            if (given.is_string()) {
                value = given.get<std::string>();
                break;
            }
        }
        if (!value) {
            problems.push_back("the stack file fills in the secret " + secret + closing);
            continue;
        }
        // Nothing to hand out: no value, or the install code of an install without one.
        if (value->empty() || (secret == StackFiles::installCodeName &&
                               *value == StackFiles::freeInstallCode)) {
            continue;
        }
        std::string written = json(*value).dump();
        written = written.substr(1, written.size() - 2);
        for (const auto& [name, service] : services.items()) {
            if (holds(protectedServices, name)) {
                continue; // as released, or refused as it is
            }
            if (occurrences(canonical(service), written) >
                occurrences(canonical(member(releasedServices, name)), written)) {
                problems.push_back("the service '" + name + "' is given the secret " + secret +
                                   closing);
            }
        }
    }
}

} // namespace detail

} // namespace vesk::StackPolicy
