// The spellings that mean the same to Compose: the rules that keep a value as released compare
// through these, so that a file Compose resolves differently from the release's, but to the same
// containers, is still as released.

#include "core/stack/StackPolicy.h"
#include "core/stack/StackPolicyRules.h"

#include <map>
#include <optional>
#include <set>

namespace vesk::StackPolicy::detail {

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

} // namespace vesk::StackPolicy::detail
