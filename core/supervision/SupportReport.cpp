#include "core/supervision/SupportReport.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/host/MacChip.h"
#include "core/host/Machine.h"
#include "core/releases/StackUpdater.h"
#include "core/stack/Stack.h"
#include "core/foundation/Text.h"

#include <cmath>
#include <ctime>

namespace vesk::SupportReport {

namespace {

struct Rule {
    const char* pattern;
    const char* replacement;
};

// Applied in this order, each to the result of the one before. A later rule must never find a
// secret that an earlier one has already replaced, so replacements hold no characters the key
// patterns take.
const Rule rules[] = {
    // Anthropic API keys (and its other sk-ant- credentials).
    {R"re(sk-ant-[A-Za-z0-9_-]{8,})re", "sk-ant-[removed]"},
    // OpenAI secret keys, project keys included.
    {R"re(sk-(?:proj-)?[A-Za-z0-9_-]{16,})re", "sk-[removed]"},
    // GitHub's personal access, OAuth, user-to-server, server-to-server and refresh tokens.
    {R"re((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{16,})re", "[GitHub token removed]"},
    // GitHub's fine-grained personal access tokens.
    {R"re(github_pat_[A-Za-z0-9_]{16,})re", "[GitHub token removed]"},
    // xAI API keys.
    {R"re(xai-[A-Za-z0-9]{16,})re", "xai-[removed]"},
    // Google API keys.
    {R"re(AIza[A-Za-z0-9_-]{20,})re", "[Google key removed]"},
    // The credential of an Authorization header.
    {R"re((?i)(authorization:\s*)(basic|bearer)\s+[A-Za-z0-9+/=._\-]+)re", "$1$2 [removed]"},
    // A Basic or Bearer credential anywhere.
    {R"re((?i)\b(basic|bearer)\s+[A-Za-z0-9+/=._\-]{16,})re", "$1 [removed]"},
    // NAME=value or NAME: value where the name speaks of a secret.
    {R"re((?i)\b([A-Z0-9_]*(PASSWORD|PASSWD|SECRET|TOKEN|API_KEY|_KEY|INSTALL_CODE|_PASS)[A-Z0-9_]*)\s*([=:])\s*\S+)re",
     "$1$3[removed]"},
    // A secret in an address's query.
    {R"re((?i)([?&](?:code|token|key|pass)=)[^&\s"']+)re", "$1[removed]"},
    // The password in a Postgres address.
    {R"re((?i)(postgres(ql)?://[^:/\s]+:)[^@\s]+@)re", "$1[removed]@"},

    // JSON members whose names speak of a secret ("password": "x", "api_key": "...", any name
    // holding PASSWORD, SECRET, TOKEN or KEY), with a text or number value.
    {R"re((?i)("[A-Za-z0-9_.-]*(?:PASSWORD|PASSWD|SECRET|TOKEN|KEY|INSTALL_CODE|_PASS)[A-Za-z0-9_.-]*"\s*:\s*)(?:"(?:[^"\\]++|\\.)*+"|-?[0-9][0-9.eE+-]*+))re",
     R"re($1"[removed]")re"},
    // Private keys in PEM form, up to their end line, or to the end of the text when it was cut
    // before the end line.
    {R"re((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----(?:(?:(?!-----END ).)*+-----END [A-Z0-9 ]*PRIVATE KEY-----|.*+))re",
     "[private key removed]"},
};

const std::vector<std::pair<Text::Regex, std::string>>& compiledRules() {
    static const std::vector<std::pair<Text::Regex, std::string>> compiled = [] {
        std::vector<std::pair<Text::Regex, std::string>> all;
        for (const Rule& rule : rules) {
            // A rule that does not compile is left out.
            if (auto pattern = Text::Regex::make(rule.pattern)) {
                all.emplace_back(std::move(*pattern), rule.replacement);
            }
        }
        return all;
    }();
    return compiled;
}

std::tm utc(double at) {
    const auto seconds = static_cast<std::time_t>(std::isfinite(at) ? std::floor(at) : 0);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return parts;
}

std::string formatted(double at, const char* format) {
    const std::tm parts = utc(at);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

} // namespace

std::string scrub(std::string_view text) {
    std::string scrubbed(text);
    for (const auto& [pattern, replacement] : compiledRules()) {
        Text::Regex::Replaced replaced = pattern.replace(scrubbed, replacement, true);
        if (!replaced.complete) {
            // A secret may lie in the part not searched: nothing of the text goes out.
            return std::string(leftOut);
        }
        scrubbed = std::move(replaced.text);
    }
    return scrubbed;
}

std::string make(const std::vector<Section>& sections, double at, std::size_t limit) {
    std::string report = "Vesk for Mac, support report, " + formatted(at, "%Y-%m-%dT%H:%M:%SZ") +
                         "\n" +
                         "Nothing secret is in this file: keys, tokens, passwords and codes were "
                         "taken out.\n";
    for (const Section& section : sections) {
        std::string text = Text::trim(scrub(section.text));
        if (text.empty()) {
            text = "(nothing)";
        } else if (Text::characterCount(text) > limit) {
            text = "... (only the last " + std::to_string(limit) + " characters)\n" +
                   Text::lastCharacters(text, limit);
        }
        report += "\n== " + section.title + "\n" + text + "\n";
    }
    return report;
}

std::filesystem::path file(const Paths& paths, double at) {
    return paths.logs() / ("Vesk support report " + StackUpdater::stamp(at) + ".txt");
}

std::filesystem::path write(const Paths& paths, double at, std::string_view report) {
    const std::filesystem::path target = file(paths, at);
    Files::makeFolders(target.parent_path(), 0700);
    Files::writeAtomically(target, report, 0600);
    return target;
}

const std::string& defaultAddress() {
    static const std::string address = BuildSettings::supportEmail;
    return address;
}

std::vector<std::pair<std::string, Command>> commands(const Paths& paths) {
    const Stack stack(paths);
    return {
        {"The Linux machine", Machine(paths, thisMac()).status()},
        {"Vesk's containers", stack.compose({"ps", "--all"}, std::nullopt, 30)},
        {"Vesk's containers' logs, the last 150 lines of each", stack.logs(std::nullopt, 150)},
    };
}

} // namespace vesk::SupportReport
