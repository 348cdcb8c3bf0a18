#include "core/supervision/SupportReport.h"

#include "core/foundation/BuildSettings.h"
#include "core/foundation/Files.h"
#include "core/foundation/Text.h"
#include "core/host/MacChip.h"
#include "core/host/Machine.h"
#include "core/releases/StackUpdater.h"
#include "core/stack/Stack.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <cmath>
#include <ctime>

namespace vesk::SupportReport {

namespace {

struct Rule {
    std::string pattern;
    const char* replacement;
};

// Names that speak of a secret, inside a longer name made of these characters.
const std::string nameCharacters = "[A-Za-z0-9_.-]*";
const std::string secretName = "(?:" + nameCharacters +
                               "(?:PASSWORD|PASSWD|PASSPHRASE|SECRET|TOKEN|KEY|INSTALL_CODE|_PASS|"
                               "CREDENTIAL)" +
                               nameCharacters + "|auth)";
// A quote as it stands in a log: plain, or escaped once or more inside another string.
const std::string quote = R"re(\\*+["'])re";
// Between a name and its value: "=", ":", "=>" or ":=", with blanks around. No rule for a secret
// it does not know runs past the end of a line: a value cut short at a line's end must not take
// the next line's quotes for its own and so leave that line's secret whole.
const std::string separator = R"re([ \t]*(?:=>|:=|[=:])[ \t]*)re";
// The schemes of database addresses, each also with a driver ("postgresql+psycopg").
const std::string databaseScheme =
    "(?:postgres(?:ql)?|mysql|mariadb|mongodb|redis|rediss|amqps?|mssql|sqlserver|oracle|"
    "cockroachdb|clickhouse)(?:\\+[A-Za-z0-9_]+)*";

// Applied in this order, each to the result of the one before. A later rule must never find a
// secret that an earlier one has already replaced, so replacements hold no characters the key
// patterns take.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> all = {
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
        // The credential of an Authorization header, also written as a member ("Authorization":
        // "Basic ...", escaped or not, or a list of values).
        {R"re((?i)(authorization\\*["']?[ \t]*(?:=>|[:=])[ \t]*\[?[ \t]*\\*["']?[ \t]*)(basic|bearer)[ \t]+[A-Za-z0-9+/=._\-]+)re",
         "$1$2 [removed]"},
        // A Basic or Bearer credential anywhere.
        {R"re((?i)\b(basic|bearer)[ \t]+[A-Za-z0-9+/=._\-]{16,})re", "$1 [removed]"},
        // A Basic or Bearer credential as a member of its own ("basic": "...").
        {"(?i)(" + quote + "(?:basic|bearer)\\\\*[\"']" + separator + quote + ")" +
             R"re([A-Za-z0-9+/=._\-]+)re",
         "$1[removed]"},
        // JSON members whose names speak of a secret, with a text or number value. A text cut
        // at the end of its line ends there; a bare value that only begins with a digit is left
        // to the rule for unquoted values.
        {R"re((?i)("[A-Za-z0-9_.-]*(?:PASSWORD|PASSWD|SECRET|TOKEN|KEY|INSTALL_CODE|_PASS)[A-Za-z0-9_.-]*"[ \t]*:[ \t]*)(?:"(?:[^"\\\r\n]++|\\[^\r\n])*+(?:"|(?=[\r\n])|\z)|-?[0-9][0-9.eE+-]*+(?![^\s,;)}\]"'\\])))re",
         R"re($1"[removed]")re"},
        // A name that speaks of a secret, quoted or not, with a quoted value: JSON escaped inside
        // a JSON string, and the literals of other languages (password='x', :token => "x",
        // 'api_key' => 'x', Password:"x", password=b'x'). The value ends at the quote that opened
        // it, escaped the same way, and never runs past its line.
        {"(?i)((\\\\*+[\"']?)\\b" + secretName + "\\2" + separator +
             "(?:[bru]{1,2}(?=\\\\*[\"']))?)(" + quote +
             R"re()(?:\\[^\r\n]|[^\\\r\n])*?(?:\3|(?=[\r\n])|\z))re",
         "$1$3[removed]$3"},
        // A quoted name that speaks of a secret with an unquoted value ("password": hunter2).
        {"(?i)((" + quote + ")" + secretName + "\\2" + separator + ")" +
             R"re((?![\\"'\[{]|(?:null|true|false)\b)[^\s,;)}\]"'\\]+)re",
         "$1[removed]"},
        // NAME=value or NAME: value where the name speaks of a secret (also NAME => value and
        // NAME := value). A value an earlier rule already replaced is left as it stands.
        {R"re((?i)\b([A-Z0-9_]*(PASSWORD|PASSWD|SECRET|TOKEN|API_KEY|_KEY|INSTALL_CODE|_PASS)[A-Z0-9_]*)[ \t]*(=>|:=|[=:])[ \t]*(?![>=]|[bru]{0,2}\\*+["']?\[removed\])\S+)re",
         "$1$3[removed]"},
        // A secret in an address's query, by the usual names of its parameter (apikey, api_key,
        // access_token, client_secret, signature, X-Amz-Signature, password, sig, key, code...).
        {R"re((?i)([?&](?:[A-Za-z0-9_.-]*(?:token|secret|passw(?:or)?d|signature|api_?key|credential|session)|(?:[A-Za-z0-9_.-]*[_.-])?(?:key|sig|code|pass|pwd|auth))=)[^&\s"']+)re",
         "$1[removed]"},
        // A secret in the query of an address that is itself percent-encoded inside another
        // address's query (once or more).
        {R"re((?i)(%(?:25)*+(?:3F|26)[A-Za-z0-9_.-]*?(?:code|token|key|pass|secret|auth|sig)[A-Za-z0-9_.-]*?%(?:25)*+3D)(?:(?!%(?:25)*+26)[^&\s"'])+)re",
         "$1[removed]"},
        // The password in a database address, the scheme with or without its driver.
        {"(?i)(\\b" + databaseScheme + R"re(://[^:/\s@]*:)[^@\s]+@)re", "$1[removed]@"},
        // The password in any other address: a proxy, a registry, a web address.
        {R"re((?i)(\b[a-z][a-z0-9+.-]*://[^:/?#\s@\[\]]*:)[^@\s/?#]+@)re", "$1[removed]@"},
        // Private keys in PEM form, up to their end line, or to the end of the text when it was
        // cut before the end line.
        {R"re((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----(?:(?:(?!-----END ).)*+-----END [A-Z0-9 ]*PRIVATE KEY-----|.*+))re",
         "[private key removed]"},
    };
    return all;
}

const std::vector<std::pair<Text::Regex, std::string>>& compiledRules() {
    static const std::vector<std::pair<Text::Regex, std::string>> compiled = [] {
        std::vector<std::pair<Text::Regex, std::string>> all;
        for (const Rule& rule : rules()) {
            // A rule that does not compile is left out.
            if (auto pattern = Text::Regex::make(rule.pattern)) {
                all.emplace_back(std::move(*pattern), rule.replacement);
            }
        }
        return all;
    }();
    return compiled;
}

constexpr std::string_view keyRemoved = "[private key removed]";

bool isBase64(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

// The last word of a line, after any log prefix ("vesk-core-1 | <time> ").
std::string_view lastWord(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    const size_t space = line.find_last_of(" \t|");
    return space == std::string_view::npos ? line : line.substr(space + 1);
}

// Where the end line of a private key ("-----END <kind> PRIVATE KEY-----") that a line holds
// begins and stops (just after its last dash); npos when the line holds none. An end line too
// short for "-----END " and the ending ("-----END -----") is no key's: its ending would begin
// before it.
std::pair<size_t, size_t> keyEndLine(std::string_view line) {
    static constexpr std::string_view end = "-----END ";
    static constexpr std::string_view ending = "PRIVATE KEY-----";
    for (size_t at = line.find(end); at != std::string_view::npos; at = line.find(end, at + 1)) {
        const size_t close = line.find("-----", at + end.size());
        if (close != std::string_view::npos && close + 5 - at >= end.size() + ending.size() &&
            line.compare(close + 5 - ending.size(), ending.size(), ending) == 0) {
            return {at, close + 5};
        }
    }
    return {std::string_view::npos, std::string_view::npos};
}

// A body line of a private key is printed whole as its line's last word, after any log prefix,
// and every one of them but the last is this long at least (64 characters in PEM, 70 in
// OpenSSH's form).
constexpr size_t shortestInnerBodyLine = 16;

// The bodies of private keys whose first lines a cut took away (or whose begin line a rule took
// with another key's body, when two services print keys at once), each up to its end line. An
// end line left by the rules has no begin line above it in the text, so its body may run from
// the text's start, and other services' lines may stand anywhere between its lines (as docker
// compose logs interleaves them). So, above such an end line, every line that may be a body
// line goes:
// - a line whose last word is base64 of at least shortestInnerBodyLine characters;
// - the text's first line when it is one base64 word and the end line has no log prefix, for it
//   may be the tail of a body line (when the end line has one, such a first line is no body
//   line's tail, or a tail shorter than shortestInnerBodyLine, and stays as a first line
//   "before" does; a cut text's first line never reaches the report, which drops half the
//   margin from the cut's side);
// - a line whose last word is shorter base64, when no line with a long one stands between it
//   and the end line, for it may be the body's last line.
// A line whose last word is not base64 stays (no body line is that), as does a short one above
// a long one (which the body's last line is not: nothing of more than the short word can be in
// it). An end line that had such lines above it, since the end line before, takes the marker's
// place; one without ("the key follows:") stays.
std::string withoutKeyTails(const std::string& text) {
    struct Line {
        std::string_view text;
        size_t endLineStart = std::string_view::npos;
        size_t endLineStop = std::string_view::npos;
        bool removed = false;
    };
    std::vector<Line> lines;
    for (size_t from = 0;;) {
        const size_t newline = text.find('\n', from);
        const size_t to = newline == std::string::npos ? text.size() : newline;
        Line line;
        line.text = std::string_view(text).substr(from, to - from);
        std::tie(line.endLineStart, line.endLineStop) = keyEndLine(line.text);
        lines.push_back(line);
        if (newline == std::string::npos) {
            break;
        }
        from = newline + 1;
    }
    // From the last line up: whether an end line is below, whether the nearest one has a log
    // prefix, and whether a long base64 word stands between this line and it.
    bool endBelow = false;
    bool prefixedEnd = false;
    bool longBelow = false;
    for (size_t i = lines.size(); i-- > 0;) {
        Line& line = lines[i];
        if (line.endLineStop != std::string_view::npos) {
            endBelow = true;
            prefixedEnd = !Text::trimBlanks(line.text.substr(0, line.endLineStart)).empty();
            longBelow = false;
            continue;
        }
        const std::string_view word = lastWord(line.text);
        if (!endBelow || !isBase64(word)) {
            continue;
        }
        const bool isLong = word.size() >= shortestInnerBodyLine;
        const bool oneWord =
            Text::trimBlanks(line.text.substr(0, word.data() - line.text.data())).empty();
        const bool bodyTail = i == 0 && !prefixedEnd && oneWord;
        line.removed = isLong || !longBelow || bodyTail;
        longBelow = longBelow || isLong;
    }
    std::string out;
    out.reserve(text.size());
    bool removedAbove = false;
    bool first = true;
    for (const Line& line : lines) {
        if (line.removed) {
            removedAbove = true;
            continue;
        }
        if (!first) {
            out += '\n';
        }
        first = false;
        if (line.endLineStop != std::string_view::npos && removedAbove) {
            out += keyRemoved;
            out += line.text.substr(line.endLineStop);
            removedAbove = false;
        } else {
            if (line.endLineStop != std::string_view::npos) {
                removedAbove = false;
            }
            out += line.text;
        }
    }
    return out;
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

std::string scrub(std::string_view text, const KnownSecrets& known, Text::WorkBudget& budget) {
    // Known values first, so that no pattern's replacement can split one and leave a piece.
    std::string scrubbed = known.removeFrom(Text::decodeUtf8(std::string(text)));
    for (const auto& [pattern, replacement] : compiledRules()) {
        Text::Regex::Replaced replaced = pattern.replace(scrubbed, replacement, true, &budget);
        if (!replaced.complete) {
            // A secret may lie in the part not searched: nothing of the text goes out.
            return std::string(leftOut);
        }
        scrubbed = std::move(replaced.text);
    }
    return withoutKeyTails(scrubbed);
}

std::string scrub(std::string_view text) {
    Text::WorkBudget budget(scrubWork);
    return scrub(text, KnownSecrets(), budget);
}

std::string make(const std::vector<Section>& sections, double at, std::size_t limit,
                 const KnownSecrets& known, std::int64_t work) {
    std::string report = "Vesk for Mac, support report, " + formatted(at, "%Y-%m-%dT%H:%M:%SZ") +
                         "\n" +
                         "Nothing secret is in this file: keys, tokens, passwords and codes were "
                         "taken out.\n";
    for (const Section& section : sections) {
        // Only the end of a long text is shown: searching the rest would spend the work on text
        // that is thrown away.
        const std::string whole = Text::trim(section.text);
        const std::string searched = Text::lastCharacters(whole, limit + scrubMargin);
        const bool cut = searched.size() < whole.size();
        Text::WorkBudget budget(work);
        std::string text = scrub(searched, known, budget);
        if (cut && text != leftOut) {
            // At least half the margin goes whatever the scrub made of it: it may hold the end
            // of a secret that began before the cut, which no rule can tell for one. The other
            // half is room for what the scrub took out, so that the limit is still filled.
            const size_t count = Text::characterCount(text);
            const size_t away = std::max(count > limit ? count - limit : 0, scrubMargin / 2);
            text = Text::lastCharacters(text, count > away ? count - away : 0);
        }
        text = Text::trim(text);
        const size_t count = Text::characterCount(text);
        if (text.empty()) {
            text = "(nothing)";
        } else if (text != leftOut && (cut || count > limit)) {
            const size_t kept = std::min(count, limit);
            text = "... (only the last " + std::to_string(kept) + " characters)\n" +
                   Text::lastCharacters(text, kept);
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
