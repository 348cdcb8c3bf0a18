// The rules of each service: protected services stay as released, the others keep to the policy's
// keys, ask for no host powers, read only their own files, take no name of the release's services
// and mount only the stack's volumes.

#include "core/stack/StackPolicy.h"

#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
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

// Whether a value names a file or folder: anything with a path separator in it, or one that
// starts where a path does.
bool namesPath(std::string_view value) {
    return value.find('/') != std::string_view::npos ||
           (!value.empty() && (value.front() == '~' || value.front() == '.'));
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

// A service that the release hands the stack's secrets runs only what the release runs in it,
// with the release's mounts: a command, entrypoint, image, health check or hook of the own file's
// would run with every secret in its environment, and could leave them on a volume that an own
// service reads, or send them anywhere the service can reach. The variables the release sets may
// take other values; one it does not set (LD_PRELOAD, BASH_ENV, NODE_OPTIONS) could make the
// released program run code of the own file's.
void handedSecretsProblems(const std::string& name, const std::string& label, const json& service,
                           const json& released, const json& policy, Problems& problems) {
    if (!handedSecrets(released)) {
        return;
    }
    const std::string why = ": the release hands it the secrets of stack.env";
    const auto pinned = strings(member(member(policy, "pinned"), name));
    // The log options could copy variables (the secrets among them) into every log record.
    for (const char* key : {"image", "build", "command", "entrypoint", "working_dir", "healthcheck",
                            "post_start", "pre_stop", "volumes", "volumes_from", "logging"}) {
        if (!holds(pinned, key) &&
            canonical(member(service, key)) != canonical(member(released, key))) {
            problems.push_back(label + " changes its " + key + ", which stays as released" + why);
        }
    }
    const auto releasedVariables = variablesOf(member(released, "environment"));
    for (const auto& [variable, value] : variablesOf(member(service, "environment"))) {
        const auto found = std::find_if(releasedVariables.begin(), releasedVariables.end(),
                                        [&](const auto& item) { return item.first == variable; });
        if (found == releasedVariables.end()) {
            problems.push_back(label + " sets " + variable +
                               " in its environment, which the release does not" + why);
            continue;
        }
        if (value == found->second) {
            continue;
        }
        // A new value may tune the program (a worker count), never change what it runs: a search
        // path or a file of the own stack's choosing could lead it to code an own service wrote.
        if (steersWhatRuns(variable)) {
            problems.push_back(label + " changes " + variable +
                               " in its environment, which steers what it loads or runs" + why);
        } else if (value && namesPath(*value)) {
            problems.push_back(label + " gives " + variable +
                               " a value that names a path, which stays as released" + why);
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
