// The rules of each service: protected services stay as released, the others keep to the policy's
// keys, ask for no host powers, read only their own files, take no name of the release's services
// and mount only the stack's volumes.

#include "core/stack/StackPolicy.h"

#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
#include <map>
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

void mountProblems(const std::string& name, const std::string& label, const json& service,
                   const json& compose, const json& policy, Problems& problems) {
    const json& mounts = member(service, "volumes");
    if (!mounts.is_array()) {
        return;
    }
    const auto types = strings(member(policy, "volume_types"));
    const json& stackVolumes = objectOr(member(compose, "volumes"));
    const json& protectedVolumes = objectOr(member(policy, "protected_volumes"));
    for (const auto& item : mounts) {
        const json& mount = objectOr(item);
        const std::string type = textOr(member(mount, "type"));
        const std::string source = textOr(member(mount, "source"));
        if (!holds(types, type)) {
            std::string description;
            if (source.find("docker.sock") != std::string::npos ||
                textOf(member(mount, "target")).find("docker.sock") != std::string::npos) {
                description = "the Docker socket";
            } else {
                const bool vowel = !type.empty() && std::string_view("aeiou").find(type[0]) !=
                                                        std::string_view::npos;
                description = std::string(vowel ? "an" : "a") + " " + type + " mount";
                if (!source.empty()) {
                    description += " of " + source;
                }
            }
            problems.push_back(label + " mounts " + description +
                               "; only named volumes are allowed");
            continue;
        }
        if (type != "volume") {
            continue;
        }
        const std::string volume = singleQuoted(source);
        if (!stackVolumes.contains(source)) {
            problems.push_back(label + " mounts " + volume +
                               ", which is not one of the stack's named volumes");
            continue;
        }
        if (!protectedVolumes.contains(source)) {
            continue;
        }
        const json& allowed = objectOr(member(protectedVolumes, source));
        const json& way = member(allowed, name);
        if (way.is_string()) {
            if (way.get<std::string>() == "ro" && !truthy(member(mount, "read_only"))) {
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
}

// The names that the release's services answer to on their networks: the services' own names and
// the aliases that the release gives them, in lower case (names are looked up without regard to
// case). With `only` given, just those of that one service.
std::set<std::string> releasedNames(const json& reference, const std::string* only = nullptr) {
    std::set<std::string> names;
    for (const auto& [name, service] : objectOr(member(reference, "services")).items()) {
        if (only && name != *only) {
            continue;
        }
        names.insert(Text::lowerAscii(name));
        for (const auto& [network, entry] : objectOr(member(service, "networks")).items()) {
            for (const auto& alias : strings(member(entry, "aliases"))) {
                names.insert(Text::lowerAscii(alias));
            }
        }
    }
    return names;
}

// A service may not answer to a name that the release gives its own services: lookups from the
// protected core would then reach it in their place. The names that the release gives this same
// service stay its own. The network keys that pin a container's addresses are refused as well.
void nameProblems(const std::string& name, const std::string& label, const json& service,
                  const json& reference, const json& policy, Problems& problems) {
    auto taken = releasedNames(reference);
    for (const auto& own : releasedNames(reference, &name)) {
        taken.erase(own);
    }
    auto isTaken = [&](const std::string& alias) { return taken.count(Text::lowerAscii(alias)); };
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

// Whether a variable steers what a program loads or runs: the search paths, preloads and options
// of the dynamic loader, the shells and the common runtimes, and the programs that tools start.
bool steersWhatRuns(std::string_view name) {
    static const std::vector<std::string_view> prefixes{
        "LD_",   "DYLD_", "GCONV_", "BASH_",   "PYTHON",   "NODE_", "NPM_CONFIG_", "PERL",
        "RUBY",  "GEM_",  "BUNDLE_", "JAVA_",  "_JAVA_",   "JDK_",  "GIT_",        "LUA_",
        "PHP",   "DOTNET_", "CORECLR_", "ERL_", "JULIA_", "R_LIBS", "R_PROFILE"};
    static const std::vector<std::string_view> names{
        "PATH",    "CLASSPATH", "ENV",       "SHELL",      "SHELLOPTS",      "BASHOPTS",
        "PS4",     "PROMPT_COMMAND", "IFS",  "ZDOTDIR",    "HOME",           "TMPDIR",
        "LOCPATH", "NLSPATH",   "TCLLIBPATH", "GOFLAGS",   "GOROOT",         "GOPATH",
        "GOTOOLCHAIN", "EDITOR", "VISUAL",   "PAGER",      "BROWSER",        "SSH_ASKPASS",
        "SUDO_ASKPASS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
        "OPENSSL_CONF", "OPENSSL_MODULES", "OPENSSL_ENGINES", "ELIXIR_ERL_OPTIONS"};
    for (const auto prefix : prefixes) {
        if (Text::startsWith(name, prefix)) {
            return true;
        }
    }
    return std::find(names.begin(), names.end(), name) != names.end();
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

// Digits only: a count or a size, which tunes a program and never names what it reaches.
bool wholeNumber(const std::optional<std::string>& value) {
    return value && !value->empty() && value->size() <= 18 &&
           std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A service that the release hands the stack's secrets runs exactly as released: whatever the own
// file changes in it (its networks, a host it calls, a proxy, a module or certificate it loads, a
// command, a mount, a log option) could hand the secrets to code the person never vetted, and no
// list of dangerous keys or variables can know what each value means to the program that reads
// it. Only two kinds of change are allowed: its share of memory and processors, and a whole
// number that the release sets in its environment taking another whole number (a worker count),
// unless the variable steers what the program loads or runs.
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
                : canonical(member(service, key)) == canonical(member(released, key));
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
        } else if (own->second == before->second) {
            continue;
        } else if (steersWhatRuns(variable)) {
            problems.push_back(label + " changes " + variable +
                               " in its environment, which steers what it loads or runs" + why);
        } else if (!wholeNumber(before->second) || !wholeNumber(own->second)) {
            problems.push_back(label + " changes " + variable +
                               " in its environment, where only a whole number may take another" +
                               why);
        }
    }
}

// The networks a service joins.
std::vector<std::string> networksOf(const json& service) {
    std::vector<std::string> networks = names(member(service, "networks"));
    if (networks.empty() && member(service, "network_mode").is_null()) {
        networks.push_back("default"); // where Compose puts a service that names no network
    }
    return networks;
}

// The own services known on a network that a service handed the secrets joins may not answer to
// a name with a dot in it: the engine's resolver would answer that service's call to an outside
// host (a key server, a database elsewhere) with the own service, which then reads what it sends.
// A name of one word is the stack's own; the names that are the release's are refused for every
// network by the name rules. The names that the release gives this same service stay its own.
void outsideNameProblems(const std::string& name, const std::string& label, const json& service,
                         const json& compose, const json& reference, Problems& problems) {
    const auto handed = servicesHandedSecrets(reference);
    if (handed.count(name)) {
        return; // kept as released, or refused for what it changed
    }
    // Each network that a service handed the secrets joins, with the first such service.
    std::map<std::string, std::string> watched;
    for (const auto& [other, value] : objectOr(member(compose, "services")).items()) {
        if (!handed.count(other)) {
            continue;
        }
        for (const auto& network : networksOf(objectOr(value))) {
            watched.emplace(network, other);
        }
    }
    if (watched.empty()) {
        return;
    }
    const auto given = releasedNames(reference, &name);
    const json& networks = member(service, "networks");
    const std::string containerName = textOr(member(service, "container_name"));
    const std::string hostName = textOr(member(service, "hostname"));
    for (const auto& network : networksOf(service)) {
        const auto found = watched.find(network);
        if (found == watched.end()) {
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
            if (own.find('.') == std::string::npos || given.count(lowered) ||
                !said.insert(lowered).second) {
                continue;
            }
            problems.push_back(label + " answers to '" + own + "' on the network '" + network +
                               "', where '" + found->second +
                               "' is handed the secrets of stack.env: a name with a dot there "
                               "is an outside host's");
        }
    }
}

// No service shares the network namespace of one that the release hands the secrets: it would
// listen where that service listens and see what it sends. A mode that joins another container is
// allowed only when it names an own service (by service or container name) that holds no secret;
// a container's id or any other name could be one of the release's.
void sharedNamespaceProblems(const std::string& label, const json& service, const json& compose,
                             const json& reference, Problems& problems) {
    const json& mode = member(service, "network_mode");
    if (!mode.is_string()) {
        return;
    }
    const std::string text = mode.get<std::string>();
    const bool byService = Text::startsWith(text, "service:");
    const bool byContainer = Text::startsWith(text, "container:");
    if (!byService && !byContainer) {
        return;
    }
    const std::string target = text.substr(text.find(':') + 1);
    const auto handed = servicesHandedSecrets(reference);
    bool own = false;
    for (const auto& [other, value] : objectOr(member(compose, "services")).items()) {
        if (handed.count(other)) {
            continue;
        }
        if (byService ? other == target
                      : !target.empty() && textOr(member(value, "container_name")) == target) {
            own = true;
        }
    }
    if (!own) {
        problems.push_back(label + " shares the network of '" + target +
                           "', which may be handed the secrets of stack.env (network_mode)");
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
        if (canonical(service) != canonical(releasedValue)) {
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
        if (canonical(member(service, key)) != canonical(member(released, key))) {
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
        std::string capability = upper(entry);
        if (Text::startsWith(capability, "CAP_")) {
            capability.erase(0, 4);
        }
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

    nameProblems(name, label, service, reference, policy, problems);
    outsideNameProblems(name, label, service, compose, reference, problems);
    sharedNamespaceProblems(label, service, compose, reference, problems);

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
