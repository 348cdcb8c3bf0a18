// Published ports: only on the host addresses that the policy lists, or, for the services it
// names, on every address for their own ports while the owner's domain is set; and never on a host
// port that belongs to another service.

#include "core/stack/StackPolicy.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
#include <map>
#include <set>

namespace vesk::StackPolicy {

using namespace detail;

namespace {

// A number that is a whole number (a boolean counts as 1 or 0), or a text of one.
std::optional<std::int64_t> portNumber(const json& value) {
    return readInteger(textOf(value));
}

bool domainIsSet(const std::string& domain) {
    if (domain.empty() || !domainShape()) {
        return false;
    }
    // The whole text must have the shape: "$" also matches before a line break at the very end,
    // which is no part of a domain. A match that runs out of time is no match: the port stays
    // closed.
    return domainShape()->matchesWhole(domain).value_or(false);
}

// The host ports of a published text: a port, or a range of two joined by a hyphen.
std::optional<std::pair<std::int64_t, std::int64_t>> hostPorts(const json& published) {
    const auto pieces = Text::split(textOf(published), '-');
    if (pieces.empty() || pieces.size() > 2) {
        return std::nullopt;
    }
    const auto first = readInteger(pieces.front());
    const auto last = readInteger(pieces.back());
    if (!first || !last) {
        return std::nullopt;
    }
    return std::make_pair(std::min(*first, *last), std::max(*first, *last));
}

} // namespace

namespace detail {

void reservedPortProblems(const json& services, const json& reference, const json& policy,
                          Problems& problems) {
    // Every host port that a released service publishes is its own, on whatever address: another
    // service on that port could start first and answer in its place. So are the ports of the
    // public-port rules.
    std::map<std::int64_t, std::set<std::string>> owners;
    for (const auto& [name, service] : objectOr(member(reference, "services")).items()) {
        const json& ports = member(service, "ports");
        if (!ports.is_array()) {
            continue;
        }
        for (const auto& entry : ports) {
            const json& published = member(entry, "published");
            const auto range = truthy(published) ? hostPorts(published) : std::nullopt;
            if (!range) {
                continue;
            }
            // A released range is at most all the ports there are; port 0 is none.
            const auto last = std::min<std::int64_t>(range->second, 65535);
            for (auto port = std::max<std::int64_t>(range->first, 1); port <= last; ++port) {
                owners[port].insert(name);
            }
        }
    }
    for (const auto& [name, rule] : objectOr(member(policy, "public_ports")).items()) {
        const json& ports = member(rule, "ports");
        if (!ports.is_array()) {
            continue;
        }
        for (const auto& element : ports) {
            if (auto port = portNumber(element)) {
                owners[*port].insert(name);
            }
        }
    }

    for (const auto& [name, value] : objectOr(services).items()) {
        const json& ports = member(value, "ports");
        if (!ports.is_array()) {
            continue;
        }
        for (const auto& entry : ports) {
            const json& published = member(entry, "published");
            const auto range = truthy(published) ? hostPorts(published) : std::nullopt;
            if (!range) {
                continue;
            }
            for (auto at = owners.lower_bound(range->first);
                 at != owners.end() && at->first <= range->second; ++at) {
                if (!at->second.count(name)) {
                    problems.push_back(
                        "the service '" + name + "' publishes port " + std::to_string(at->first) +
                        ", which only " +
                        joined(std::vector<std::string>(at->second.begin(), at->second.end()),
                               ", ") +
                        " may");
                    break;
                }
            }
        }
    }
}

} // namespace detail

std::vector<std::string> publicPortProblems(const json& services, const json& policy) {
    std::vector<std::string> problems;
    const auto hostAddresses = strings(member(policy, "published_host_ips"));
    const json& publicPorts = objectOr(member(policy, "public_ports"));

    for (const auto& [name, value] : objectOr(services).items()) {
        const json& service = objectOr(value);
        const std::string label = "the service '" + name + "'";
        const json& rule = member(publicPorts, name);
        const json& ports = member(service, "ports");
        if (!ports.is_array()) {
            continue;
        }
        for (const auto& item : ports) {
            const json& entry = objectOr(item);
            const std::string address = textOr(member(entry, "host_ip"));
            if (item.is_object() && !truthy(member(entry, "published"))) {
                // Without a host port Docker still publishes the container's port, on a free port
                // of its own choosing: only the listed host addresses make that safe.
                const json& target = member(entry, "target");
                if (truthy(target) && !holds(hostAddresses, address)) {
                    problems.push_back(label + " publishes its port " + textOf(target) + " on " +
                                       (address.empty() ? std::string("every address") : address) +
                                       ", on a random port; only 127.0.0.1 is allowed");
                }
                continue;
            }
            if (holds(hostAddresses, address)) {
                continue;
            }
            if (!rule.is_object()) {
                problems.push_back(label + " publishes a port on " +
                                   (address.empty() ? std::string("every address") : address) +
                                   "; only 127.0.0.1 is allowed");
                continue;
            }

            const json& publishedValue = member(entry, "published");
            const std::string published = publishedValue.is_null() ? "" : textOf(publishedValue);
            const auto pieces = Text::split(published, '-');
            const auto port = pieces.empty() ? std::nullopt : readInteger(pieces.front());
            const auto target = portNumber(member(entry, "target"));
            if (!port || !target) {
                problems.push_back(label + " publishes a port this check cannot read");
                continue;
            }

            std::vector<std::int64_t> allowed;
            std::vector<std::string> allowedTexts;
            const json& rulePorts = member(rule, "ports");
            if (rulePorts.is_array()) {
                for (const auto& element : rulePorts) {
                    if (auto number = portNumber(element)) {
                        allowed.push_back(*number);
                        allowedTexts.push_back(std::to_string(*number));
                    }
                }
            }
            const bool listed = std::find(allowed.begin(), allowed.end(), *port) != allowed.end();
            if (!listed || *target != *port || published.find('-') != std::string::npos) {
                problems.push_back(label + " publishes port " + published +
                                   "; it may publish only " + joined(allowedTexts, " and ") +
                                   ", each to the same port");
            }

            const std::string variable = textOr(member(rule, "needs"));
            const std::string domain = Text::lowerAscii(
                Text::trimBlanks(textOr(member(member(service, "environment"), variable))));
            if (!domainIsSet(domain)) {
                problems.push_back(label + " publishes port " + std::to_string(*port) +
                                   " to every address with no domain set (" + variable +
                                   "); it is opened only for the owner's own domain");
            }
        }
    }
    return problems;
}

} // namespace vesk::StackPolicy
