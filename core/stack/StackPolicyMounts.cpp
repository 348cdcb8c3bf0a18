// The mounts of a service: only the stack's named volumes, in the way the policy allows for the
// protected ones, whether the service names them itself or takes them from another service.

#include "core/stack/StackPolicy.h"
#include "core/stack/StackPolicyRules.h"

#include <set>

namespace vesk::StackPolicy::detail {

namespace {

// One mount as the engine gives it to a service: from its own `volumes`, or from another
// service's through `volumes_from` (`via` then names where it came from).
struct Mount {
    const json* entry;
    bool readOnly;
    std::string via;
};

void judgeMount(const std::string& name, const std::string& label, const Mount& given,
                const json& compose, const json& policy, Problems& problems) {
    const json& mount = objectOr(*given.entry);
    const auto types = strings(member(policy, "volume_types"));
    const json& stackVolumes = objectOr(member(compose, "volumes"));
    const json& protectedVolumes = objectOr(member(policy, "protected_volumes"));
    const std::string type = textOr(member(mount, "type"));
    const std::string source = textOr(member(mount, "source"));
    if (!holds(types, type)) {
        std::string description;
        if (source.find("docker.sock") != std::string::npos ||
            textOf(member(mount, "target")).find("docker.sock") != std::string::npos) {
            description = "the Docker socket";
        } else {
            const bool vowel =
                !type.empty() && std::string_view("aeiou").find(type[0]) != std::string_view::npos;
            description = std::string(vowel ? "an" : "a") + " " + type + " mount";
            if (!source.empty()) {
                description += " of " + source;
            }
        }
        problems.push_back(label + " mounts " + description + given.via +
                           "; only named volumes are allowed");
        return;
    }
    if (type != "volume") {
        return;
    }
    const std::string volume = singleQuoted(source) + given.via;
    if (!stackVolumes.contains(source)) {
        problems.push_back(label + " mounts " + volume +
                           ", which is not one of the stack's named volumes");
        return;
    }
    if (!protectedVolumes.contains(source)) {
        return;
    }
    const json& allowed = objectOr(member(protectedVolumes, source));
    const json& way = member(allowed, name);
    if (way.is_string()) {
        if (way.get<std::string>() == "ro" && !given.readOnly) {
            problems.push_back(label + " mounts " + volume +
                               " so it can write it; it may only read it");
        }
    } else {
        problems.push_back(label + " mounts " + volume + ", which only " +
                           joined(names(allowed), ", ") + " may");
    }
    if (truthy(member(member(mount, "volume"), "subpath"))) {
        problems.push_back(label + " mounts part of " + volume);
    }
}

// The mounts that `volumes_from` hands a service: every mount of each service it names, and what
// that one takes the same way, read only only where the mount itself is. An entry's ":ro" is no
// promise: Compose hands the engine the containers without it, and the mounts come as they are
// (written to through "name:ro" on the real engine). A container named there ("container:X") is
// refused: which container the engine finds by that name or id, and what is mounted in it, this
// check cannot see.
void borrowedMounts(const std::string& label, const json& service, const json& services,
                    std::set<std::string>& seen, std::vector<Mount>& mounts, Problems& problems) {
    for (const auto& entry : strings(member(service, "volumes_from"))) {
        if (Text::startsWith(entry, "container:")) {
            const std::string rest = entry.substr(10);
            problems.push_back(label + " takes the mounts of the container '" +
                               rest.substr(0, rest.find(':')) +
                               "' (volumes_from), which this check cannot see");
            continue;
        }
        const std::string from = entry.substr(0, entry.find(':'));
        if (!services.contains(from)) {
            problems.push_back(label + " takes the mounts of '" + from +
                               "' (volumes_from), which is no service of the stack file");
            continue;
        }
        if (!seen.insert(from).second) {
            continue;
        }
        const json& other = objectOr(member(services, from));
        if (const json& list = member(other, "volumes"); list.is_array()) {
            for (const auto& mount : list) {
                mounts.push_back({&mount, truthy(member(objectOr(mount), "read_only")),
                                  " (volumes_from '" + from + "')"});
            }
        }
        borrowedMounts(label, other, services, seen, mounts, problems);
    }
}

} // namespace

// Each mount that the service gets, its own and those it takes from other services alike, is
// judged as one of its own: a mount that the policy gives another service alone stays that one's.
void mountProblems(const std::string& name, const std::string& label, const json& service,
                   const json& compose, const json& policy, Problems& problems) {
    if (const json& list = member(service, "volumes"); list.is_array()) {
        for (const auto& mount : list) {
            judgeMount(name, label, {&mount, truthy(member(objectOr(mount), "read_only")), ""},
                       compose, policy, problems);
        }
    }
    std::set<std::string> seen;
    std::vector<Mount> borrowed;
    borrowedMounts(label, service, objectOr(member(compose, "services")), seen, borrowed,
                   problems);
    for (const auto& mount : borrowed) {
        judgeMount(name, label, mount, compose, policy, problems);
    }
}

} // namespace vesk::StackPolicy::detail
