// The rules of each service: protected services stay as released, the others keep to the policy's
// keys, ask for no host powers, read only their own files, take no name of the release's services
// and mount only the stack's volumes.

#include "core/stack/StackPolicy.h"

#include "core/foundation/Paths.h"
#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace vesk::StackPolicy::detail {

namespace fs = std::filesystem;

namespace {

void envFileProblems(const std::string& label, const json& service, const json& released,
                     const std::optional<fs::path>& stackDir, Problems& problems) {
    const auto releasedPaths = envFiles(member(released, "env_file"));
    std::optional<fs::path> folder;
    if (stackDir) {
        folder = resolvedPath(*stackDir);
    }
    for (const auto& path : envFiles(member(service, "env_file"))) {
        if (holds(releasedPaths, path)) {
            continue;
        }
        // Strictly below the folder: the folder itself is no file of it.
        auto resolved = resolvedPath(path);
        bool below = resolved && folder && *resolved != *folder && isInside(*resolved, *folder);
        if (!below) {
            problems.push_back(label + " reads " + path +
                               " into its settings (env_file), a file outside its own folder");
        }
    }
}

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

// The names that the release's services answer to on their networks: the services' own names, the
// host names the release gives them (alone and with their domain: the engine's resolver answers to
// a container's host name, and the release's services call one another by it) and the aliases
// that the release gives them, in lower case (names are looked up without regard to case). With
// `only` given, just those of that one service.
std::set<std::string> releasedNames(const json& reference, const std::string* only = nullptr) {
    std::set<std::string> names;
    for (const auto& [name, service] : objectOr(member(reference, "services")).items()) {
        if (only && name != *only) {
            continue;
        }
        names.insert(Text::lowerAscii(name));
        if (const std::string host = textOr(member(service, "hostname")); !host.empty()) {
            names.insert(Text::lowerAscii(host));
            if (const std::string domain = textOr(member(service, "domainname"));
                !domain.empty()) {
                names.insert(Text::lowerAscii(host + "." + domain));
            }
        }
        for (const auto& [network, entry] : objectOr(member(service, "networks")).items()) {
            for (const auto& alias : strings(member(entry, "aliases"))) {
                names.insert(Text::lowerAscii(alias));
            }
        }
    }
    return names;
}

// Whether a name, in any case, is one that a container of a released service other than `self`
// goes by: the container name the release gives it, or, without one, the name Compose gives each
// of its containers, "<project>-<service>-<index>". The engine finds a container by that name (a
// namespace or mounts to share) and its resolver answers to it, so an own container that took it
// would be taken for the release's, or the release's for the own one.
bool releasedContainerName(const std::string& candidate, const std::string& self,
                           const json& compose, const json& reference) {
    const std::string lowered = Text::lowerAscii(candidate);
    std::set<std::string> projects{Paths::composeProject};
    for (const json* model : {&compose, &reference}) {
        if (const std::string project = textOr(member(*model, "name")); !project.empty()) {
            projects.insert(Text::lowerAscii(project));
        }
    }
    for (const auto& [name, service] : objectOr(member(reference, "services")).items()) {
        if (name == self) {
            continue;
        }
        const json& given = member(service, "container_name");
        if (given.is_string()) {
            if (Text::lowerAscii(given.get<std::string>()) == lowered) {
                return true;
            }
            continue;
        }
        for (const auto& project : projects) {
            const std::string prefix = project + "-" + Text::lowerAscii(name) + "-";
            if (Text::startsWith(lowered, prefix) && lowered.size() > prefix.size() &&
                std::all_of(lowered.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                            lowered.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return true;
            }
        }
    }
    return false;
}

// A service may not answer to a name that the release gives its own services or their
// containers: lookups from the protected core would then reach it in their place, and the engine
// would take it for theirs. The names that the release gives this same service stay its own. The
// network keys that pin a container's addresses are refused as well.
void nameProblems(const std::string& name, const std::string& label, const json& service,
                  const json& compose, const json& reference, const json& policy,
                  Problems& problems) {
    auto taken = releasedNames(reference);
    for (const auto& own : releasedNames(reference, &name)) {
        taken.erase(own);
    }
    auto isTaken = [&](const std::string& alias) {
        return taken.count(Text::lowerAscii(alias)) > 0 ||
               releasedContainerName(alias, name, compose, reference);
    };
    const std::string given = ", a name that is the release's to give";

    if (isTaken(name)) {
        problems.push_back(label + " answers to '" + name + "'" + given);
    }
    // The engine's resolver answers to a container's name and to the host name it gives itself
    // on each of its networks, too.
    for (const char* key : {"container_name", "hostname"}) {
        if (const std::string own = textOr(member(service, key)); isTaken(own)) {
            problems.push_back(label + " answers to '" + own + "' (" + key + ")" + given);
        }
    }
    for (const auto& [network, entry] : objectOr(member(service, "networks")).items()) {
        for (const auto& [key, value] : objectOr(entry).items()) {
            if (key == "mac_address" || key == "ipv4_address" || key == "ipv6_address" ||
                key == "driver_opts") {
                problems.push_back(label + " sets '" + key + "' on the network '" + network +
                                   "', which is not allowed");
            }
        }
        for (const auto& alias : strings(member(entry, "aliases"))) {
            if (isTaken(alias)) {
                problems.push_back(label + " answers to '" + alias + "' on the network '" +
                                   network + "'" + given);
            }
        }
    }

    // "service:alias" and "container:alias": inside this service the alias (or, without one, the
    // name itself) leads to the other container.
    const auto serviceKeys = strings(member(policy, "service_keys"));
    for (const char* key : {"links", "external_links"}) {
        if (!holds(serviceKeys, key)) {
            continue; // the key rule refuses it already
        }
        for (const auto& link : strings(member(service, key))) {
            const size_t colon = link.find(':');
            const std::string target = link.substr(0, colon);
            const std::string alias = colon == std::string::npos ? target : link.substr(colon + 1);
            const bool sameService = std::string_view(key) == "links" &&
                                     Text::lowerAscii(target) == Text::lowerAscii(alias);
            if (!sameService && isTaken(alias)) {
                problems.push_back(label + " knows '" + target + "' as '" + alias + "' (" + key +
                                   ")" + given);
            }
        }
    }
}

// The variables of an `environment` value, in its mapping or its "NAME=value" list form, each with
// its value as text (absent for a name without one).
std::vector<std::pair<std::string, std::optional<std::string>>> variablesOf(const json& values) {
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;
    if (values.is_object()) {
        for (const auto& [name, value] : values.items()) {
            variables.emplace_back(name, value.is_null() ? std::nullopt
                                                         : std::optional(textOf(value)));
        }
    } else {
        for (const auto& entry : strings(values)) {
            const size_t equals = entry.find('=');
            variables.emplace_back(entry.substr(0, equals),
                                   equals == std::string::npos
                                       ? std::nullopt
                                       : std::optional(entry.substr(equals + 1)));
        }
    }
    return variables;
}

std::vector<std::string> variableNames(const json& values) {
    std::vector<std::string> names;
    for (auto& [name, value] : variablesOf(values)) {
        names.push_back(std::move(name));
    }
    return names;
}

// Whether the release hands the service the stack's secrets: it reads a settings file of the
// release's (stack.env), or takes a secret of stack.env by name.
bool handedSecrets(const json& released) {
    if (!envFiles(member(released, "env_file")).empty()) {
        return true;
    }
    for (const auto& variable : variableNames(member(released, "environment"))) {
        if (holds(StackFiles::secretNames(), variable)) {
            return true;
        }
    }
    return false;
}

// The released services that the release hands the stack's secrets.
std::set<std::string> servicesHandedSecrets(const json& reference) {
    std::set<std::string> handed;
    for (const auto& [name, service] : objectOr(member(reference, "services")).items()) {
        if (handedSecrets(service)) {
            handed.insert(name);
        }
    }
    return handed;
}

// Whether two values of a service's key mean the same to Compose, in whichever of its spellings
// each is written: a network joined with no settings (null, or the empty object Compose prints for
// `name: {}`; a list entry likewise), and a mount without an empty option object (the `volume: {}`
// Compose gives the short form and leaves out of the long one; `bind`, `tmpfs` and `image`
// alike). Everything else is compared as written, so whatever differs in meaning still differs.
// Nothing is copied: a value may be nested deeper than a copy's recursion reaches.
bool sameToCompose(const std::string& key, const json& a, const json& b) {
    if (key == "networks") {
        // Each network joined, with its settings (null for none); absent for no spelling of
        // Compose's, which is then compared as written.
        using Joined = std::map<std::string, const json*>;
        auto joined = [](const json& networks) -> std::optional<Joined> {
            Joined out;
            if (networks.is_array()) {
                for (const auto& entry : networks) {
                    if (!entry.is_string()) {
                        return std::nullopt;
                    }
                    out[entry.get<std::string>()] = nullptr;
                }
            } else if (networks.is_object()) {
                for (const auto& [network, entry] : networks.items()) {
                    const bool none = entry.is_null() || (entry.is_object() && entry.empty());
                    out[network] = none ? nullptr : &entry;
                }
            } else {
                return std::nullopt;
            }
            return out;
        };
        const auto left = joined(a);
        const auto right = joined(b);
        if (left && right) {
            if (left->size() != right->size()) {
                return false;
            }
            for (const auto& [network, entry] : *left) {
                const auto other = right->find(network);
                if (other == right->end() ||
                    canonical(entry ? *entry : json()) !=
                        canonical(other->second ? *other->second : json())) {
                    return false;
                }
            }
            return true;
        }
    } else if (key == "volumes" && a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        // A mount's option as Compose takes it: none when it is an empty option object.
        auto option = [](const json& mount, const std::string& name) -> const json* {
            const auto found = mount.find(name);
            if (found == mount.end()) {
                return nullptr;
            }
            const bool emptyOptions =
                (name == "volume" || name == "bind" || name == "tmpfs" || name == "image") &&
                found->is_object() && found->empty();
            return emptyOptions ? nullptr : &*found;
        };
        for (size_t i = 0; i < a.size(); ++i) {
            if (!a[i].is_object() || !b[i].is_object()) {
                if (canonical(a[i]) != canonical(b[i])) {
                    return false;
                }
                continue;
            }
            std::set<std::string> names;
            for (const json* mount : {&a[i], &b[i]}) {
                for (const auto& [name, value] : mount->items()) {
                    names.insert(name);
                }
            }
            for (const auto& name : names) {
                const json* left = option(a[i], name);
                const json* right = option(b[i], name);
                if ((left == nullptr) != (right == nullptr) ||
                    (left && canonical(*left) != canonical(*right))) {
                    return false;
                }
            }
        }
        return true;
    }
    return canonical(a) == canonical(b);
}

// Whether a whole service means the same to Compose as the released one: the same keys, each
// value alike.
bool sameServiceToCompose(const json& service, const json& released) {
    if (!service.is_object() || !released.is_object()) {
        return canonical(service) == canonical(released);
    }
    if (service.size() != released.size()) {
        return false;
    }
    for (const auto& [key, value] : service.items()) {
        if (!released.contains(key) || !sameToCompose(key, value, member(released, key))) {
            return false;
        }
    }
    return true;
}

// The keys that set a service's share of memory and processors, which a person may well tune
// for a smaller machine; the limits in `deploy` are judged apart from its other settings.
const std::set<std::string>& resourceKeys() {
    static const std::set<std::string> keys{
        "cpus",     "cpu_count",       "cpu_percent",  "cpu_shares", "cpu_period",
        "cpu_quota", "cpuset",         "mem_limit",    "mem_reservation", "memswap_limit"};
    return keys;
}

// `deploy` without its memory and processor limits and reservations (and the objects they leave
// empty), so that only those may differ from the release's.
json deployWithoutResources(const json& deploy) {
    if (!deploy.is_object()) {
        return deploy;
    }
    json rest = deploy;
    if (rest.contains("resources") && rest["resources"].is_object()) {
        json& resources = rest["resources"];
        for (const char* part : {"limits", "reservations"}) {
            if (resources.contains(part) && resources[part].is_object()) {
                resources[part].erase("cpus");
                resources[part].erase("memory");
                if (resources[part].empty()) {
                    resources.erase(part);
                }
            }
        }
        if (resources.empty()) {
            rest.erase("resources");
        }
    }
    // Compose prints an empty placement whenever `deploy` is there.
    if (rest.contains("placement") && rest["placement"].is_object() && rest["placement"].empty()) {
        rest.erase("placement");
    }
    return rest.empty() ? json() : rest;
}

// A service that the release hands the stack's secrets runs exactly as released: whatever the own
// file changes in it (its networks, a host it calls, a proxy, a module or certificate it loads, a
// command, a mount, a log option, a port, a user id or a switch in its environment) could hand the
// secrets to code the person never vetted, and no list of dangerous keys or values can know what
// each value means to the program that reads it: to a program, digits are a port, a user, a
// switch or even an address as well as a count. Only its share of memory and processors may
// change.
void handedSecretsProblems(const std::string& name, const std::string& label, const json& service,
                           const json& released, const json& policy, Problems& problems) {
    if (!handedSecrets(released)) {
        return;
    }
    const std::string why = ": the release hands it the secrets of stack.env";
    const auto pinned = strings(member(member(policy, "pinned"), name)); // said by their own rule
    std::set<std::string> keys;
    for (const json* side : {&service, &released}) {
        for (const auto& [key, value] : side->items()) {
            keys.insert(key);
        }
    }
    for (const auto& key : keys) {
        if (key == "environment" || resourceKeys().count(key) || holds(pinned, key)) {
            continue;
        }
        const bool same =
            key == "deploy"
                ? canonical(deployWithoutResources(member(service, key))) ==
                      canonical(deployWithoutResources(member(released, key)))
                : sameToCompose(key, member(service, key), member(released, key));
        if (!same) {
            problems.push_back(label + " changes its " + key + ", which stays as released" + why);
        }
    }

    const auto ownVariables = variablesOf(member(service, "environment"));
    const auto releasedVariables = variablesOf(member(released, "environment"));
    auto find = [](const auto& variables, const std::string& variable) {
        return std::find_if(variables.begin(), variables.end(),
                            [&](const auto& item) { return item.first == variable; });
    };
    std::set<std::string> variables;
    for (const auto* side : {&ownVariables, &releasedVariables}) {
        for (const auto& [variable, value] : *side) {
            variables.insert(variable);
        }
    }
    for (const auto& variable : variables) {
        const auto own = find(ownVariables, variable);
        const auto before = find(releasedVariables, variable);
        if (before == releasedVariables.end()) {
            problems.push_back(label + " sets " + variable +
                               " in its environment, which the release does not" + why);
        } else if (own == ownVariables.end()) {
            problems.push_back(label + " leaves " + variable +
                               " out of its environment, which stays as released" + why);
        } else if (own->second != before->second) {
            problems.push_back(label + " changes " + variable +
                               " in its environment, which stays as released" + why);
        }
    }
}

// The networks on which a service sends and receives, and the service whose network namespace it
// is in: its own, with the networks it joins (Compose's `default` when it names none), or, in
// another service's namespace ("service:X", through any chain of them), that one's, whose
// interfaces, addresses and names it shares. None for any other mode, or a chain that loops or
// leads to no service of the file (which Compose refuses to start).
struct NetworksOf {
    std::vector<std::string> networks;
    std::string through;
};

NetworksOf networksOf(const std::string& name, const json& services) {
    std::string current = name;
    std::set<std::string> seen{name};
    for (;;) {
        const json& service = objectOr(member(services, current));
        const json& mode = member(service, "network_mode");
        if (mode.is_null()) {
            std::vector<std::string> networks = names(member(service, "networks"));
            if (networks.empty()) {
                networks.push_back("default"); // where Compose puts a service that names none
            }
            return {std::move(networks), current};
        }
        const std::string text = mode.is_string() ? mode.get<std::string>() : "";
        if (!Text::startsWith(text, "service:")) {
            return {{}, current};
        }
        current = text.substr(8);
        if (!services.contains(current) || !seen.insert(current).second) {
            return {{}, current};
        }
    }
}

// The network as a problem names it: through another service's namespace, that one too.
std::string networkWords(const std::string& network, const std::string& name,
                         const NetworksOf& joined) {
    return "'" + network + "'" +
           (joined.through == name ? "" : " (through the network of '" + joined.through + "')");
}

// What gives a service a search domain, which its resolver adds to a short name it looks up:
// `dns_search`, which the engine writes into the container's resolver file; LOCALDOMAIN in its
// environment, which the C library takes over that file; and a host name with a dot, whose rest
// the C library takes for the domain when the file names none. The words that name the source, or
// the empty text when there is none. A LOCALDOMAIN of blanks alone names no domain; one without a
// value takes it from outside the file and counts.
std::string searchDomainSource(const json& service) {
    if (truthy(member(service, "dns_search"))) {
        return "dns_search";
    }
    for (const auto& [variable, value] : variablesOf(member(service, "environment"))) {
        if (variable == "LOCALDOMAIN" &&
            (!value || value->find_first_not_of(" \t\r\n") != std::string::npos)) {
            return "LOCALDOMAIN";
        }
    }
    const std::string host = textOr(member(service, "hostname"));
    if (const size_t dot = host.find('.'); dot != std::string::npos && dot + 1 < host.size()) {
        return "a host name with a dot";
    }
    return "";
}

// The own services known on a network that a service handed the secrets joins may not answer to
// a name with a dot in it: the engine's resolver would answer that service's call to an outside
// host (a key server, a database elsewhere) with the own service, which then reads what it sends.
// A name of one word is the stack's own, except where that service has a search domain; the
// names that are the release's are refused for every network by the name rules. The names that
// the release gives this same service stay its own. A service in another's network namespace is
// judged on that one's networks: it answers there under that one's names.
void outsideNameProblems(const std::string& name, const std::string& label, const json& service,
                         const json& compose, const json& reference, Problems& problems) {
    const auto handed = servicesHandedSecrets(reference);
    if (handed.count(name)) {
        return; // kept as released, or refused for what it changed
    }
    const json& services = objectOr(member(compose, "services"));
    // Each network that a service handed the secrets joins, with the first such service, and
    // apart, with the first such service that looks names up in a search domain of its own and
    // what gives it that domain.
    std::map<std::string, std::string> watched;
    std::map<std::string, std::pair<std::string, std::string>> searched;
    for (const auto& [other, value] : services.items()) {
        if (!handed.count(other)) {
            continue;
        }
        const std::string source = searchDomainSource(objectOr(value));
        for (const auto& network : networksOf(other, services).networks) {
            watched.emplace(network, other);
            if (!source.empty()) {
                searched.emplace(network, std::pair{other, source});
            }
        }
    }
    if (watched.empty()) {
        return;
    }
    const json& released = objectOr(member(objectOr(member(reference, "services")), name));
    const bool isReleased = objectOr(member(reference, "services")).contains(name);
    auto given = releasedNames(reference, &name);
    if (const std::string own = textOr(member(released, "container_name")); !own.empty()) {
        given.insert(Text::lowerAscii(own));
    }
    const json& networks = member(service, "networks");
    const std::string containerName = textOr(member(service, "container_name"));
    const std::string hostName = textOr(member(service, "hostname"));
    const NetworksOf joined = networksOf(name, services);
    for (const auto& network : joined.networks) {
        const auto found = watched.find(network);
        if (found == watched.end()) {
            continue;
        }
        // With a search domain the resolver tries a name as it is before it adds the domain, so
        // any name there, one word or more, may be what that service looks up for an outside
        // host: no own service joins such a network, and a released one answers there only to
        // the names the release gives it.
        const auto search = searched.find(network);
        const std::string searchWords =
            search == searched.end()
                ? ""
                : ", where '" + search->second.first +
                      "' looks names up in its search domain (" + search->second.second + "): ";
        if (search != searched.end() && !isReleased) {
            problems.push_back(label + " joins " + networkWords(network, name, joined) +
                               searchWords +
                               "an own service there could answer for an outside host");
            continue;
        }
        // The names the engine's resolver answers with this service on the network: the service's
        // name, its container's, the host name it gives itself, and its aliases there.
        std::vector<std::string> known{name};
        for (const std::string& own : {containerName, hostName}) {
            if (!own.empty()) {
                known.push_back(own);
            }
        }
        for (const auto& alias : strings(member(member(networks, network), "aliases"))) {
            known.push_back(alias);
        }
        std::set<std::string> said;
        for (const auto& own : known) {
            const std::string lowered = Text::lowerAscii(own);
            if (given.count(lowered) || !said.insert(lowered).second) {
                continue;
            }
            if (search != searched.end()) {
                problems.push_back(label + " answers to '" + own + "' on the network '" +
                                   network + "'" + searchWords +
                                   "only the names the release gives may answer there");
            } else if (own.find('.') != std::string::npos) {
                problems.push_back(label + " answers to '" + own + "' on the network '" +
                                   network + "', where '" + found->second +
                                   "' is handed the secrets of stack.env: a name with a dot "
                                   "there is an outside host's");
            }
        }
    }
}

// No service shares the network namespace of one of the release's: it would listen where that
// service listens and see what it sends and receives, and for one handed the secrets, the
// secrets with it. A service's namespace is shared only through Compose's model ("service:X"),
// and only when X is an own service (whose own networks the other rules then judge for both). A
// container is never named: the engine, not this check, decides which container a name or an id
// finds (a released one, one from outside the stack, or an own one that never runs and so leaves
// its name to another), so "container:X" is refused whatever X is.
void sharedNamespaceProblems(const std::string& label, const json& service, const json& compose,
                             const json& reference, Problems& problems) {
    const json& mode = member(service, "network_mode");
    if (!mode.is_string()) {
        return;
    }
    const std::string text = mode.get<std::string>();
    const bool byService = Text::startsWith(text, "service:");
    if (!byService && !Text::startsWith(text, "container:")) {
        return;
    }
    const std::string target = text.substr(text.find(':') + 1);
    const bool released = objectOr(member(reference, "services")).contains(target);
    if (byService && !released && objectOr(member(compose, "services")).contains(target)) {
        return; // an own service's
    }
    if (byService && released && !servicesHandedSecrets(reference).count(target)) {
        problems.push_back(label + " shares the network of '" + target +
                           "', a service of the release's (network_mode): it would see what "
                           "reaches that service");
    } else {
        problems.push_back(label + " shares the network of '" + target +
                           "', which may be handed the secrets of stack.env (network_mode)");
    }
}

// A capability as a service adds it, named as the policy lists it: in capitals, without "CAP_".
std::string addedCapability(const std::string& entry) {
    std::string capability = upper(entry);
    if (Text::startsWith(capability, "CAP_")) {
        capability.erase(0, 4);
    }
    return capability;
}

// An own service that shares a network with the release's services may not reach that network
// below the addresses. The engine leaves every container NET_RAW unless it is dropped: with a
// packet socket it can answer for another container's address or the gateway's (forged ARP) and
// read, whole, what the release's services send one another, the machine's requests to their
// published ports, and their calls out. NET_ADMIN takes another container's address outright,
// and an added capability outweighs a dropped one. So such a service drops NET_RAW (or ALL) and
// adds none of NET_RAW, NET_ADMIN or ALL, whatever the policy lets services add; one on the
// stack's own networks alone keeps its capabilities. A released service keeps those the release
// gives it: what of it the release keeps as released, it says through its protected services and
// pinned keys.
void rawNetworkProblems(const std::string& name, const std::string& label, const json& service,
                        const json& compose, const json& reference, Problems& problems) {
    const json& releasedServices = objectOr(member(reference, "services"));
    if (releasedServices.contains(name)) {
        return;
    }
    const json& services = objectOr(member(compose, "services"));
    const NetworksOf joined = networksOf(name, services);
    // Each network that a service of the release joins, with the first such service (another
    // than the one whose namespace this service is in, where there is one).
    std::map<std::string, std::string> beside;
    for (const auto& [other, value] : services.items()) {
        if (other == name || !releasedServices.contains(other)) {
            continue;
        }
        for (const auto& network : networksOf(other, services).networks) {
            const auto found = beside.find(network);
            if (found == beside.end()) {
                beside.emplace(network, other);
            } else if (found->second == joined.through) {
                found->second = other;
            }
        }
    }
    // The engine reads a capability in any case, with or without "CAP_"; "ALL" stands for every
    // one (it takes no "CAP_ALL", and a container that names it does not start).
    bool drops = false;
    for (const auto& entry : strings(member(service, "cap_drop"))) {
        const std::string capability = upper(entry);
        drops = drops || capability == "NET_RAW" || capability == "CAP_NET_RAW" ||
                capability == "ALL";
    }
    std::vector<std::string> added;
    for (const auto& entry : strings(member(service, "cap_add"))) {
        const std::string capability = addedCapability(entry);
        if ((capability == "NET_RAW" || capability == "NET_ADMIN" || capability == "ALL") &&
            std::find(added.begin(), added.end(), capability) == added.end()) {
            added.push_back(capability);
        }
    }
    for (const auto& network : joined.networks) {
        const auto found = beside.find(network);
        if (found == beside.end()) {
            continue;
        }
        const std::string where = networkWords(network, name, joined) + " beside the release's '" +
                                  found->second + "'";
        const std::string why = ", with which it could read what crosses that network: ";
        if (!drops) {
            problems.push_back(label + " joins " + where + " with raw network access (NET_RAW)" +
                               why + "add NET_RAW to its cap_drop");
        }
        for (const auto& capability : added) {
            problems.push_back(label + " adds the capability " + capability + " on " + where +
                               why + "leave it out of its cap_add");
        }
    }
}

} // namespace

void serviceProblems(const std::string& name, const json& value, const json& compose,
                     const json& reference, const json& policy, const std::string& base,
                     const std::optional<fs::path>& stackDir, Problems& problems) {
    const json& service = objectOr(value);
    const json& released = objectOr(member(objectOr(member(reference, "services")), name));
    const std::string label = "the service '" + name + "'";

    if (holds(strings(member(policy, "protected_services")), name)) {
        const json& releasedValue = member(objectOr(member(reference, "services")), name);
        if (!sameServiceToCompose(service, releasedValue)) {
            problems.push_back(label + " is not as released: it is part of the protected core");
        }
        return;
    }

    const auto serviceKeys = strings(member(policy, "service_keys"));
    for (const auto& [key, setting] : service.items()) {
        if (!holds(serviceKeys, key) && !saidOnItsOwn().count(key)) {
            problems.push_back(label + " sets '" + key + "', which is not allowed");
        }
    }

    for (const auto& key : strings(member(member(policy, "pinned"), name))) {
        if (!sameToCompose(key, member(service, key), member(released, key))) {
            problems.push_back(label + " changes its " + key +
                               ", which is the protected core's to say");
        }
    }

    handedSecretsProblems(name, label, service, released, policy, problems);

    if (truthy(member(service, "privileged"))) {
        problems.push_back(label + " asks to be privileged");
    }

    const json& networkMode = member(service, "network_mode");
    if (!networkMode.is_null()) {
        const std::string mode = textOf(networkMode);
        if (!holds(strings(member(policy, "network_modes")), mode)) {
            problems.push_back(label + " asks for network_mode '" + mode + "'");
        }
    }

    for (const char* key : {"pid", "ipc", "userns_mode", "cgroup", "uts"}) {
        const json& setting = member(service, key);
        if (truthy(setting)) {
            problems.push_back(label + " asks for " + key + " '" + textOf(setting) + "'");
        }
    }

    if (truthy(member(service, "devices"))) {
        problems.push_back(label + " asks for devices");
    }
    if (truthy(member(service, "sysctls"))) {
        problems.push_back(label + " asks for kernel settings (sysctls)");
    }

    envFileProblems(label, service, released, stackDir, problems);

    const auto securityOptions = strings(member(policy, "security_opt"));
    for (const auto& option : strings(member(service, "security_opt"))) {
        if (!holds(securityOptions, option)) {
            problems.push_back(label + " asks for security_opt '" + option + "'");
        }
    }

    const auto capabilities = strings(member(policy, "cap_add"));
    for (const auto& entry : strings(member(service, "cap_add"))) {
        const std::string capability = addedCapability(entry);
        if (!holds(capabilities, capability)) {
            problems.push_back(label + " asks for the capability " + capability);
        }
    }

    const json& logging = member(service, "logging");
    const std::string driver = textOr(member(logging, "driver"));
    if (logging.is_object() && !driver.empty() &&
        !holds(strings(member(policy, "logging_drivers")), driver)) {
        problems.push_back(label + " sends its log through '" + driver + "'");
    }

    const std::string restart = textOr(member(service, "restart"));
    if (!restart.empty()) {
        const auto pieces = Text::split(restart, ':');
        const std::string restartName = pieces.empty() ? "" : pieces.front();
        if (!holds(strings(member(policy, "restart")), restartName)) {
            problems.push_back(label + " asks for restart '" + restart + "'");
        }
    }

    const json& networkOnly = objectOr(member(policy, "network_only"));
    for (const auto& network : names(member(service, "networks"))) {
        if (!networkOnly.contains(network)) {
            continue;
        }
        const auto allowed = strings(member(networkOnly, network));
        if (!holds(allowed, name)) {
            problems.push_back(label + " joins '" + network + "', which only " +
                               joined(allowed, ", ") + " may");
        }
    }

    nameProblems(name, label, service, compose, reference, policy, problems);
    outsideNameProblems(name, label, service, compose, reference, problems);
    sharedNamespaceProblems(label, service, compose, reference, problems);
    rawNetworkProblems(name, label, service, compose, reference, problems);

    mountProblems(name, label, service, compose, policy, problems);

    const json& build = member(service, "build");
    if (!build.is_null()) {
        buildProblems(name, service, reference, policy, base, stackDir, problems);
    } else if (holds(strings(member(policy, "base_image_services")), name)) {
        const std::string image = textOr(member(service, "image"));
        if (!member(service, "image").is_string() || image != base) {
            problems.push_back(label + " runs '" + image +
                               "'; it runs on the release's base, or on an image built on it");
        }
    }
}

} // namespace vesk::StackPolicy::detail
