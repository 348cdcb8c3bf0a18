// The rules of each service: protected services stay as released, a service handed the secrets
// runs as released, and the others keep to the policy's keys, ask for no host powers and read
// only their own files. What a service reaches on the network and what it mounts have files of
// their own.

#include "core/stack/StackPolicy.h"

#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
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

} // namespace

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

namespace {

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

} // namespace

std::set<std::string> servicesHandedSecrets(const json& reference) {
    std::set<std::string> handed;
    for (const auto& [name, service] : objectOr(member(reference, "services")).items()) {
        if (handedSecrets(service)) {
            handed.insert(name);
        }
    }
    return handed;
}

std::string addedCapability(const std::string& entry) {
    std::string capability = upper(entry);
    if (Text::startsWith(capability, "CAP_")) {
        capability.erase(0, 4);
    }
    return capability;
}

namespace {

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

} // namespace

std::vector<std::string> changedKeys(const json& service, const json& released,
                                     const std::set<std::string>& aside) {
    std::set<std::string> keys;
    for (const json* side : {&service, &released}) {
        for (const auto& [key, value] : objectOr(*side).items()) {
            keys.insert(key);
        }
    }
    std::vector<std::string> changed;
    for (const auto& key : keys) {
        if (aside.count(key) || resourceKeys().count(key)) {
            continue;
        }
        const bool same =
            key == "deploy"
                ? canonical(deployWithoutResources(member(service, key))) ==
                      canonical(deployWithoutResources(member(released, key)))
                : sameToCompose(key, member(service, key), member(released, key));
        if (!same) {
            changed.push_back(key);
        }
    }
    return changed;
}

namespace {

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
    // The environment is said variable by variable below, and pinned keys by their own rule.
    std::set<std::string> aside{"environment"};
    for (const auto& key : strings(member(member(policy, "pinned"), name))) {
        aside.insert(key);
    }
    for (const auto& key : changedKeys(service, released, aside)) {
        problems.push_back(label + " changes its " + key + ", which stays as released" + why);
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

    networkProblems(name, label, service, compose, reference, policy, problems);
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
