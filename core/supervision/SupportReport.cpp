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

// What a private key calls itself in its armour's lines: PEM's and OpenSSH's "<any words> PRIVATE
// KEY", PGP's "PGP PRIVATE KEY BLOCK" (of old "PGP SECRET KEY BLOCK"), and SSH2's "SSH2 ENCRYPTED
// PRIVATE KEY". Certificates and public keys are none of these.
const std::string keyKind = "[A-Z0-9 ]*(?:PRIVATE KEY(?: BLOCK)?|SECRET KEY BLOCK)";

// Private keys in any armour (five dashes, or four and a blank as SSH2 writes them), up to their
// end line, or to the end of the text when it was cut before the end line. Everything between
// goes with them: PGP's and SSH2's armour headers, the blank line, PGP's checksum line.
const Rule& keyRule() {
    static const std::string begin =
        "(?:-----BEGIN " + keyKind + "-----|---- BEGIN " + keyKind + " ----)";
    static const std::string end =
        "(?:-----END " + keyKind + "-----|---- END " + keyKind + " ----)";
    static const Rule rule = {"(?s)" + begin + "(?:(?:(?!-----END |---- END ).)*+" + end + "|.*+)",
                              "[private key removed]"};
    return rule;
}

// Applied in this order, each to the result of the one before, after the private keys are out. A
// later rule must never find a secret that an earlier one has already replaced, so replacements
// hold no characters the key patterns take.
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
    };
    return all;
}

using CompiledRules = std::vector<std::pair<Text::Regex, std::string>>;

CompiledRules compiled(const std::vector<Rule>& list) {
    CompiledRules all;
    for (const Rule& rule : list) {
        // A rule that does not compile is left out.
        if (auto pattern = Text::Regex::make(rule.pattern)) {
            all.emplace_back(std::move(*pattern), rule.replacement);
        }
    }
    return all;
}

const CompiledRules& compiledKeyRules() {
    static const CompiledRules all = compiled({keyRule()});
    return all;
}

const CompiledRules& compiledRules() {
    static const CompiledRules all = compiled(rules());
    return all;
}

// The text with each rule applied in turn; false when one could not search it to the end within
// the budget (the text is then as the rules before left it).
bool applied(const CompiledRules& list, std::string& text, Text::WorkBudget& budget) {
    for (const auto& [pattern, replacement] : list) {
        Text::Regex::Replaced replaced = pattern.replace(text, replacement, true, &budget);
        if (!replaced.complete) {
            return false;
        }
        text = std::move(replaced.text);
    }
    return true;
}

constexpr std::string_view keyRemoved = "[private key removed]";

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// The base64 characters in a row that end a line, before any blanks: a short body line with a
// log prefix glued to it, blank or not ("INFO:root:AAAA==").
std::string_view trailingBase64(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    size_t start = line.size();
    while (start > 0 && isBase64(line[start - 1])) {
        --start;
    }
    return line.substr(start);
}

// A body line of a private key is printed whole, with whatever a log glues to either side of it,
// and every one of them but the last is this long at least (64 characters in PEM and PGP, 70 in
// OpenSSH's and SSH2's forms).
constexpr size_t shortestInnerBodyLine = 16;

// Whether a line holds shortestInnerBodyLine base64 characters in a row anywhere, so that it may
// hold a body line, or a piece of one, between a log's prefix and whatever follows.
bool holdsLongBase64(std::string_view line) {
    size_t run = 0;
    for (const char c : line) {
        run = isBase64(c) ? run + 1 : 0;
        if (run >= shortestInnerBodyLine) {
            return true;
        }
    }
    return false;
}

// Where the end line of a private key that a line holds begins and stops (just after its last
// dash); npos when the line holds none. The end lines of every armour the key rule knows:
// "-----END <kind> PRIVATE KEY-----", "-----END PGP PRIVATE KEY BLOCK-----", "-----END PGP SECRET
// KEY BLOCK-----" and "---- END SSH2 ENCRYPTED PRIVATE KEY ----". An end line too short for its
// opening and ending together ("-----END -----") is no key's: its ending would begin before it.
std::pair<size_t, size_t> keyEndLine(std::string_view line) {
    struct Armour {
        std::string_view end;
        std::string_view ending;
    };
    static constexpr Armour armours[] = {
        {"-----END ", "PRIVATE KEY-----"},
        {"-----END ", "PRIVATE KEY BLOCK-----"},
        {"-----END ", "SECRET KEY BLOCK-----"},
        {"---- END ", "PRIVATE KEY ----"},
    };
    std::pair<size_t, size_t> first = {std::string_view::npos, std::string_view::npos};
    for (const Armour& armour : armours) {
        // Each ending closes with its armour's dashes: five, or a blank and four.
        const std::string_view close = armour.ending.substr(armour.ending.size() - 5);
        for (size_t at = line.find(armour.end); at < first.first;
             at = line.find(armour.end, at + 1)) {
            const size_t closing = line.find(close, at + armour.end.size());
            if (closing != std::string_view::npos &&
                closing + 5 - at >= armour.end.size() + armour.ending.size() &&
                line.compare(closing + 5 - armour.ending.size(), armour.ending.size(),
                             armour.ending) == 0) {
                first = {at, closing + 5};
                break;
            }
        }
    }
    return first;
}

// The bodies of private keys whose first lines a cut took away (or whose begin line a rule took
// with another key's body, when two services print keys at once), each up to its end line. An
// end line left by the key rule has no begin line above it in the text, so its body may run from
// the text's start, and other services' lines may stand anywhere between its lines (as docker
// compose logs interleaves them). A log may glue anything to a body line, on either side and
// with no blank between ("INFO:root:MIIJ..."). So, above such an end line, every line that may
// hold a piece of a body goes:
// - a line that holds shortestInnerBodyLine base64 characters in a row anywhere;
// - the text's first line when it is nothing but base64 and the end line has no log prefix, for
//   it may be the tail of a body line (when the end line has one, such a first line is no body
//   line's tail, or a tail shorter than shortestInnerBodyLine, and stays as a first line
//   "before" does; a cut text's first line never reaches the report, which drops half the
//   margin from the cut's side);
// - a line that ends in shorter base64, when no line with a long run stands between it and the
//   end line, for it may be the body's last line.
// A line that holds no long run and does not end in base64 stays (no body line is in it), as
// does a short one above a long one (which the body's last line is not: nothing of more than
// its short run can be in it). An end line that had such lines above it, since the end line
// before, takes the marker's place; one without ("the key follows:") stays.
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
    // prefix, and whether a line with a long base64 run stands between this line and it.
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
        if (!endBelow) {
            continue;
        }
        const bool isLong = holdsLongBase64(line.text);
        const std::string_view tail = trailingBase64(line.text);
        if (!isLong && tail.empty()) {
            continue;
        }
        const bool onlyBase64 =
            !tail.empty() &&
            Text::trimBlanks(line.text.substr(0, tail.data() - line.text.data())).empty();
        const bool bodyTail = i == 0 && !prefixedEnd && onlyBase64;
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
    // Known values first, so that no pattern's replacement can split one and leave a piece. Then
    // private keys, whole and cut, before any other rule: a body line may hold what looks like a
    // token, and a line that a rule rewrote in part would no longer look like a body line to the
    // rule for cut keys, which would leave the rest of it.
    std::string scrubbed = known.removeFrom(Text::decodeUtf8(std::string(text)));
    if (!applied(compiledKeyRules(), scrubbed, budget)) {
        // A secret may lie in the part not searched: nothing of the text goes out.
        return std::string(leftOut);
    }
    scrubbed = withoutKeyTails(scrubbed);
    if (!applied(compiledRules(), scrubbed, budget)) {
        return std::string(leftOut);
    }
    return scrubbed;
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
