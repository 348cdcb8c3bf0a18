// The rules that keep what stack.env holds with the release's own services. Compose fills every
// variable it meets from the stack's environment files: in the stack file, in each file that it
// pulls in (extends, include) and in each env file; a name given without a value takes its value
// from there too, in a service's environment, its build arguments and a top-level secret or config.
// The names are followed in the files and the model, the values in the file resolved as `up` runs
// it. No sentence here ever quotes a value.

#include "core/stack/StackPolicy.h"

#include "core/stack/StackFiles.h"
#include "core/stack/StackPolicyRules.h"

#include <algorithm>
#include <set>

namespace vesk::StackPolicy::detail {

namespace fs = std::filesystem;

namespace {

const std::string closing = ", which only the release's own services may read";

// The most files of the stack folder looked at for the ones its stack file names.
constexpr size_t mostFiles = 10000;

void addOnce(Problems& problems, std::set<std::string>& said, std::string problem) {
    if (said.insert(problem).second) {
        problems.push_back(std::move(problem));
    }
}

// Whether an `environment` or build `args` value names the variable: a key of the mapping form, or
// "NAME" or "NAME=..." in the list form.
bool namesVariable(const json& values, const std::string& name) {
    if (values.is_object()) {
        return values.contains(name);
    }
    if (values.is_array()) {
        for (const auto& entry : values) {
            if (entry.is_string()) {
                const auto& text = entry.get_ref<const std::string&>();
                if (text == name || Text::startsWith(text, name + "=")) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Each variable of an `environment` or build `args` value: its name and whether it has no value
// of its own (so that Compose fills it from the stack's environment).
std::vector<std::pair<std::string, bool>> variables(const json& values) {
    std::vector<std::pair<std::string, bool>> out;
    if (values.is_object()) {
        for (const auto& [name, value] : values.items()) {
            out.emplace_back(name, value.is_null());
        }
    } else if (values.is_array()) {
        for (const auto& entry : values) {
            if (entry.is_string()) {
                const auto& text = entry.get_ref<const std::string&>();
                const size_t equals = text.find('=');
                out.emplace_back(text.substr(0, equals), equals == std::string::npos);
            }
        }
    }
    return out;
}

// A service may not take a name of stack.env without a value, unless the released service of that
// name takes the same name. A Compose that fills in such names prints the value, so while the
// secrets' values are unknown a secret's name is refused with any value; once they are known, the
// value rule tells the secret from a value of the service's own (a database of its own may well
// want a POSTGRES_PASSWORD).
void byNameProblems(const std::string& name, const json& service, const json& released,
                    const std::vector<std::string>& stackNames, bool valuesKnown,
                    Problems& problems, std::set<std::string>& said) {
    struct Place {
        const json& own;
        const json& released;
        const char* words;
    };
    const Place places[] = {
        {member(service, "environment"), member(released, "environment"), "environment"},
        {member(member(service, "build"), "args"), member(member(released, "build"), "args"),
         "build args"},
    };
    for (const auto& place : places) {
        for (const auto& [variable, bare] : variables(place.own)) {
            const bool secret = !valuesKnown && holds(StackFiles::secretNames(), variable);
            if (!secret && !(bare && holds(stackNames, variable))) {
                continue;
            }
            if (namesVariable(place.released, variable)) {
                continue;
            }
            addOnce(problems, said,
                    "the service '" + name + "' takes " + variable + " from stack.env by name (" +
                        place.words + ")" + closing);
        }
    }
}

// Top-level secrets and configs read from the environment are filled from the stack's
// environment files.
void sourceProblems(const json& compose, const json& reference,
                    const std::vector<std::string>& stackNames, Problems& problems,
                    std::set<std::string>& said) {
    for (const auto& [top, word] : {std::pair{"secrets", "secret"}, std::pair{"configs", "config"}}) {
        const json& released = objectOr(member(reference, top));
        for (const auto& [entry, value] : objectOr(member(compose, top)).items()) {
            const json& source = member(value, "environment");
            if (!source.is_string() || !holds(stackNames, source.get<std::string>())) {
                continue;
            }
            if (canonical(value) == canonical(member(released, entry))) {
                continue;
            }
            addOnce(problems, said,
                    std::string("the stack file's ") + word + " '" + entry + "' takes " +
                        source.get<std::string>() + " from stack.env (environment)" + closing);
        }
    }
}

// The files of the stack folder that Compose may read along with the stack file: every regular
// file whose name the stack file, or a file taken so, mentions. That holds every file that an
// `extends`, an `include` or an `env_file` names (those the folder cannot hold are refused before
// Compose runs), and perhaps a few more, which only makes the rule stricter. The Dockerfiles of
// the services that build are read by the build rules, not by Compose.
void fileProblems(const fs::path& stackDir, const std::string& text, const json& compose,
                  const std::vector<std::string>& stackNames, Problems& problems,
                  std::set<std::string>& said) {
    const auto root = resolvedPath(stackDir);
    if (!root) {
        return;
    }
    std::set<fs::path> dockerfiles;
    for (const auto& [name, service] : objectOr(member(compose, "services")).items()) {
        const json& build = member(service, "build");
        if (!build.is_object()) {
            continue;
        }
        const std::string dockerfile = textOr(member(build, "dockerfile"));
        if (auto path = resolvedPath(fs::path(textOr(member(build, "context"))) /
                                     (dockerfile.empty() ? "Dockerfile" : dockerfile))) {
            dockerfiles.insert(*path);
        }
    }

    std::vector<fs::path> candidates;
    std::error_code error;
    fs::recursive_directory_iterator it(*root, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator() && candidates.size() < mostFiles;
         it.increment(error)) {
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError)) || typeError) {
            continue;
        }
        const fs::path& path = it->path();
        if (path == *root / "compose.yml" || dockerfiles.count(path) > 0) {
            continue;
        }
        candidates.push_back(path);
    }
    std::sort(candidates.begin(), candidates.end());

    std::vector<std::string> texts{text};
    std::vector<bool> taken(candidates.size(), false);
    for (size_t next = 0; next < texts.size(); ++next) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (taken[i] || texts[next].find(candidates[i].filename().string()) == std::string::npos) {
                continue;
            }
            taken[i] = true;
            auto bytes = readRegularFile(candidates[i]);
            if (!bytes) {
                continue;
            }
            // A file with services is a stack file of its own, in which other names of stack.env
            // (its port, say) are the stack's to use; in any other file, an env file, every name
            // of stack.env is the release's.
            const bool stackFile = bytes->find("services") != std::string::npos;
            const auto& names = stackFile ? StackFiles::secretNames() : stackNames;
            const std::string shownName = candidates[i].lexically_relative(*root).generic_string();
            for (const auto& name : names) {
                if (fillsIn(*bytes, name)) {
                    addOnce(problems, said,
                            "the file '" + shownName + "' fills in " + name + " from stack.env" +
                                closing);
                }
            }
            texts.push_back(std::move(*bytes));
        }
    }
}

// Each place of the own model resolved with the secrets that holds one of them, where the release's
// model resolved the same way holds the very same text (or key) at the very same place: the one
// way an own file may carry a secret is as a copy of what the release hands out by name.
void valueProblems(const StackSecrets& secrets, Problems& problems, std::set<std::string>& said) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [name, value] : secrets.values) {
        if (!value.empty()) {
            values.emplace_back(name, value);
        }
    }
    if (values.empty() || !secrets.own.is_object()) {
        return;
    }
    auto report = [&](const std::vector<std::string>& where, const std::string& secret) {
        if (where.size() >= 2 && where[0] == "services") {
            addOnce(problems, said,
                    "the service '" + where[1] + "' is given the secret " + secret + closing);
        } else {
            addOnce(problems, said,
                    "the stack file's '" + where[0] + "' holds the secret " + secret + closing);
        }
    };
    auto look = [&](std::string_view text, const std::vector<std::string>& where, bool released) {
        if (released) {
            return;
        }
        for (const auto& [name, value] : values) {
            if (text.find(value) != std::string_view::npos) {
                report(where, name);
            }
        }
    };

    // Walked without recursion: a resolved model may be nested deeper than the call stack reaches.
    struct Open {
        const json* own;
        const json* released; // the same place in the release's model, or null
        std::vector<std::string> where; // the top-level key and the service's name, when known
    };
    std::vector<Open> open{{&secrets.own, &secrets.reference, {}}};
    while (!open.empty()) {
        Open item = std::move(open.back());
        open.pop_back();
        const json& own = *item.own;
        const json* released = item.released;
        if (own.is_string()) {
            const bool same = released && released->is_string() && *released == own;
            look(own.get_ref<const std::string&>(), item.where, same);
        } else if (own.is_object()) {
            // Children go on the stack last first, so that places are reported in their order.
            const size_t first = open.size();
            for (const auto& [key, child] : own.items()) {
                const json* there = nullptr;
                if (released && released->is_object()) {
                    auto found = released->find(key);
                    there = found == released->end() ? nullptr : &*found;
                }
                std::vector<std::string> where = item.where;
                if (where.size() < 2) {
                    where.push_back(key);
                }
                look(key, where, there != nullptr);
                open.push_back({&child, there, std::move(where)});
            }
            std::reverse(open.begin() + static_cast<std::ptrdiff_t>(first), open.end());
        } else if (own.is_array()) {
            for (size_t i = own.size(); i-- > 0;) {
                const json* there =
                    released && released->is_array() && i < released->size() ? &(*released)[i]
                                                                               : nullptr;
                open.push_back({&own[i], there, item.where});
            }
        }
    }
}

} // namespace

void handedSecretProblems(const json& compose, const json& reference, const json& policy,
                          const std::optional<fs::path>& stackDir, const std::string* text,
                          const StackSecrets* secrets, Problems& problems) {
    std::vector<std::string> stackNames = StackFiles::secretNames();
    if (secrets) {
        for (const auto& name : secrets->names) {
            if (!holds(stackNames, name)) {
                stackNames.push_back(name);
            }
        }
    }
    std::set<std::string> said;
    const json& releasedServices = objectOr(member(reference, "services"));
    const auto protectedServices = strings(member(policy, "protected_services"));
    for (const auto& [name, service] : objectOr(member(compose, "services")).items()) {
        if (!holds(protectedServices, name)) { // as released, or refused as it is
            byNameProblems(name, service, member(releasedServices, name), stackNames,
                           secrets != nullptr, problems, said);
        }
    }
    sourceProblems(compose, reference, stackNames, problems, said);
    if (stackDir && text) {
        fileProblems(*stackDir, *text, compose, stackNames, problems, said);
    }
    if (secrets) {
        valueProblems(*secrets, problems, said);
    }
}

} // namespace vesk::StackPolicy::detail
