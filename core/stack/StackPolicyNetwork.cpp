// What a service reaches on the network: no name of the release's services, no outside host's
// name where a service handed the secrets looks it up, no namespace of a released service, and no
// raw access to a network of the release's.

#include "core/stack/StackPolicy.h"

#include "core/foundation/Paths.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
#include <map>
#include <set>

namespace vesk::StackPolicy::detail {

namespace {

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

// An own service that shares a network with the release's services may not reach that network
// below the addresses. The engine leaves every container NET_RAW unless it is dropped: with a
// packet socket it can answer for another container's address or the gateway's (forged ARP) and
// read, whole, what the release's services send one another, the machine's requests to their
// published ports, and their calls out. NET_ADMIN takes another container's address outright,
// and an added capability outweighs a dropped one. So such a service drops NET_RAW (or ALL) and
// adds none of NET_RAW, NET_ADMIN or ALL, whatever the policy lets services add; one on the
// stack's own networks alone keeps its capabilities.
//
// A released service keeps the capabilities the release gives it only while it runs what the
// release vetted: left as released but for its share of the machine and what more it drops. Any
// other change (its command or entry point, an image it builds, a health check, a variable that
// loads a module, a mount over a folder of its path) can make it run the own file's code, so it is
// then judged as an own service. (One that the release hands the secrets is refused for any such
// change already.)
void rawNetworkProblems(const std::string& name, const std::string& label, const json& service,
                        const json& compose, const json& reference, Problems& problems) {
    const json& releasedServices = objectOr(member(reference, "services"));
    if (servicesHandedSecrets(reference).count(name)) {
        return; // kept as released, or refused for what it changed
    }
    // The capabilities a service drops, as the engine reads them: in any case, with or without
    // "CAP_"; "ALL" stands for every one (it takes no "CAP_ALL", and a container that names it
    // does not start).
    auto droppedBy = [](const json& value) {
        std::set<std::string> dropped;
        for (const auto& entry : strings(member(value, "cap_drop"))) {
            dropped.insert(upper(entry) == "CAP_ALL" ? "CAP_ALL" : addedCapability(entry));
        }
        return dropped;
    };
    const std::set<std::string> dropped = droppedBy(service);
    std::string changed;
    if (releasedServices.contains(name)) {
        const json& released = objectOr(member(releasedServices, name));
        auto keys = changedKeys(service, released, {"cap_drop"});
        // Dropping more is its own affair; dropping less gives it what the release did not.
        for (const auto& capability : droppedBy(released)) {
            if (!dropped.count("ALL") && !dropped.count(capability)) {
                keys.push_back("cap_drop");
                std::sort(keys.begin(), keys.end());
                break;
            }
        }
        if (keys.empty()) {
            return;
        }
        changed = " is changed from the release (" + Text::joined(keys, ", ") + ") and";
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
    const bool drops = dropped.count("NET_RAW") || dropped.count("ALL");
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
            problems.push_back(label + changed + " joins " + where +
                               " with raw network access (NET_RAW)" + why +
                               "add NET_RAW to its cap_drop");
        }
        for (const auto& capability : added) {
            problems.push_back(label + changed + " adds the capability " + capability + " on " +
                               where + why + "leave it out of its cap_add");
        }
    }
}

} // namespace

void networkProblems(const std::string& name, const std::string& label, const json& service,
                     const json& compose, const json& reference, const json& policy,
                     Problems& problems) {
    nameProblems(name, label, service, compose, reference, policy, problems);
    outsideNameProblems(name, label, service, compose, reference, problems);
    sharedNamespaceProblems(label, service, compose, reference, problems);
    rawNetworkProblems(name, label, service, compose, reference, problems);
}

} // namespace vesk::StackPolicy::detail
