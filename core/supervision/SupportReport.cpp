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

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The base64 characters in a row that end a line, before any blanks: a short body line with a
// log prefix glued to it, blank or not ("INFO:root:AAAA==").
std::string_view trailingBase64(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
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

// Whether `part` begins `text` (all of it, when `whole`), each run of digits standing for any
// other: one program's lines differ in their time and their counters, never in the rest of what
// its log glues to them. Such lines may also be a replica's, or those of a program named alike but
// for a number; the rules that use this one take a line too many then, never one too few.
bool beginsAside(std::string_view part, std::string_view text, bool whole = false) {
    size_t p = 0;
    size_t t = 0;
    while (p < part.size() && t < text.size()) {
        if (isDigit(part[p]) && isDigit(text[t])) {
            while (p < part.size() && isDigit(part[p])) {
                ++p;
            }
            while (t < text.size() && isDigit(text[t])) {
                ++t;
            }
        } else if (part[p++] != text[t++]) {
            return false;
        }
    }
    return p == part.size() && (!whole || t == text.size());
}

// One line of a text: where it starts, where its words stop and where the next line starts. A
// line ends at a line feed, a carriage return and line feed together, or a carriage return alone
// (as a program that redraws its line, or a log written on another system, ends one).
//
// A log glues its prefix to what a program wrote up to a line feed only: the lines that a carriage
// return alone began belong to the log line above them. `logLine` is where that log line begins
// (the line itself when a line feed, or the text's start, began it).
struct Line {
    size_t start;
    size_t stop;
    size_t next;
    size_t logLine;
};

std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    size_t start = 0;
    size_t logLine = 0;
    for (size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", start)) {
        const size_t next = text.compare(at, 2, "\r\n") == 0 ? at + 2 : at + 1;
        lines.push_back({start, at, next, logLine});
        start = next;
        logLine = text[at] == '\r' && next == at + 1 ? logLine : lines.size();
    }
    lines.push_back({start, text.size(), text.size(), logLine});
    return lines;
}

// A begin or end line of a private key, where it stands in the text: "-----BEGIN <kind>-----" and
// "-----END <kind>-----", or SSH2's "---- BEGIN <kind> ----", the kind in capitals, digits and
// blanks ending in "PRIVATE KEY" (PEM's, OpenSSH's, SSH2's "SSH2 ENCRYPTED PRIVATE KEY"), "PRIVATE
// KEY BLOCK" or "SECRET KEY BLOCK" (PGP's, and its old name). Certificates and public keys have
// none of these.
struct KeyLine {
    bool begin;
    // SSH2's dashes and the kind: an end line closes only a begin line that wrote the same.
    bool ssh2;
    std::string_view kind;
    size_t line;
    size_t start;
    size_t stop;
    // What stands before it on its line (since the key line before it there, if any): the log's
    // prefix, and the words a program may print before a key.
    std::string_view before;
};

// The key lines within one line of the text, in their order.
void addKeyLines(std::string_view text, const Line& line, size_t index,
                 std::vector<KeyLine>& keyLines) {
    struct Opening {
        std::string_view text;
        bool begin;
        bool ssh2;
    };
    static constexpr Opening openings[] = {{"-----BEGIN ", true, false},
                                           {"-----END ", false, false},
                                           {"---- BEGIN ", true, true},
                                           {"---- END ", false, true}};
    const std::string_view words = text.substr(line.start, line.stop - line.start);
    const size_t first = keyLines.size();
    for (const Opening& opening : openings) {
        for (size_t at = words.find(opening.text); at != std::string_view::npos;
             at = words.find(opening.text, at + 1)) {
            const size_t kindStart = at + opening.text.size();
            size_t kindStop = kindStart;
            while (kindStop < words.size() &&
                   ((words[kindStop] >= 'A' && words[kindStop] <= 'Z') ||
                    isDigit(words[kindStop]) || words[kindStop] == ' ')) {
                ++kindStop;
            }
            // The closing dashes: five, or a blank and four.
            size_t stop = std::string_view::npos;
            if (!opening.ssh2 && words.compare(kindStop, 5, "-----") == 0) {
                stop = kindStop + 5;
            } else if (opening.ssh2 && kindStop > kindStart && words[kindStop - 1] == ' ' &&
                       words.compare(kindStop, 4, "----") == 0) {
                stop = kindStop + 4;
                --kindStop;
            }
            const std::string_view kind = words.substr(kindStart, kindStop - kindStart);
            if (stop != std::string_view::npos &&
                (Text::endsWith(kind, "PRIVATE KEY") || Text::endsWith(kind, "PRIVATE KEY BLOCK") ||
                 Text::endsWith(kind, "SECRET KEY BLOCK"))) {
                keyLines.push_back(
                    {opening.begin, opening.ssh2, kind, index, line.start + at, line.start + stop});
            }
        }
    }
    std::sort(keyLines.begin() + first, keyLines.end(),
              [](const KeyLine& a, const KeyLine& b) { return a.start < b.start; });
    // One that begins in the dashes of the one before is none ("-----END A PRIVATE KEY-----BEGIN
    // ...").
    size_t from = line.start;
    size_t kept = first;
    for (size_t i = first; i < keyLines.size(); ++i) {
        if (keyLines[i].start >= from) {
            keyLines[i].before = text.substr(from, keyLines[i].start - from);
            from = keyLines[i].stop;
            keyLines[kept++] = keyLines[i];
        }
    }
    keyLines.resize(kept);
}

// Whether an end line closes a begin line: the same armour and kind, printed by the same program,
// as far as the lines show it for certain. A line is printed whole by one program: a begin line on
// the end line's own line is its own. On different lines, the end line's prefix begins the begin
// line's byte for byte, digits included (the begin line's may also hold the words printed before
// the key: "INFO: the key: -----BEGIN ..."). Prefixes alike but for digits tell nothing: replicas
// of one service (worker-1, worker-2), services named alike (signer-v1, signer-v2) and every line's
// own time differ only there. The first line of a text that a cut may have run through has lost
// a start that any prefix may have been: a begin line there closes only on its own line. An end
// line that a carriage return alone began has no prefix of its own to show (the log put it before
// the log line's first line): it closes only a begin line of that same log line.
bool closes(const KeyLine& end, const KeyLine& begin, const std::vector<Line>& lines,
            bool firstLineCut) {
    if (end.ssh2 != begin.ssh2 || end.kind != begin.kind) {
        return false;
    }
    if (end.line == begin.line) {
        return true;
    }
    const size_t endLog = lines[end.line].logLine;
    if ((firstLineCut && begin.line == 0) ||
        (endLog != end.line && lines[begin.line].logLine != endLog)) {
        return false;
    }
    return Text::startsWith(begin.before, end.before);
}

// How many of the nearest begin lines still open an end line looks through for its own: a log
// interleaves the lines of a few programs at a time, and the search stays linear on any text. A
// begin line farther off stays open, and its body still goes by the rule for an open key.
constexpr size_t pairingReach = 16;

// The lines that may end a body below its last long line without a long line to show it: the
// body's short last line, and PGP's checksum below that.
constexpr size_t shortLinesOfABody = 2;

// The text with every private key taken out, whole or cut at either end, however the lines of
// other programs are interleaved with its lines (as docker compose logs prints them) and whatever
// a log glued to either side of them ("INFO:root:MIIJ..."). Where the lines do not tell whose a
// line is, it takes a line too many, never one too few: a line lost costs support a little, a
// piece of a key left costs the person the key. `firstLineCut` says that the text's first line
// may have lost its start to a cut.
//
// An end line closes the nearest open begin line that it certainly closes (see closes); a
// certificate's or public key's end closes none. A whole key goes from its begin line to its end
// line with whatever stands between: armour headers, PGP's blank and checksum lines, other
// programs' lines (a certificate among them). What a log put before the begin line and after the
// end line stays. A begin line and an end line that only may be one key's (prefixes alike but for
// digits, or a begin line on a cut first line) are not paired, for were they two programs' keys,
// taking the span between them would leave the body of each outside it: the begin line goes by
// the rule for an open key and the end line by the rule for a cut one, and other programs'
// ordinary lines between them stay.
//
// A begin line left open (its program stopped, or the log was read while it printed) takes the
// rest of its line and, below it to the end of the text, every line that may hold a piece of a
// body: a line with shortestInnerBodyLine base64 characters in a row anywhere, and the body's
// short last line: the first below the last such line that ends in base64 after the same prefix
// as that one (digits aside).
//
// An end line left unpaired (a cut took its key's begin line, or another program printed that
// one) takes what may be a piece of its body:
// - before it on its own line, when that holds shortestInnerBodyLine base64 characters in a row
//   or ends in base64 glued to its dashes (a record whose first part a log split off, or a key
//   printed on one line with escaped line breaks, that a cut ran through): from the start of the
//   line, or of the key line before it there, to the end line's end, in the marker's place; what
//   follows it on its line stays;
// - above it, up to the unpaired end line before it, every line that holds shortestInnerBodyLine
//   base64 characters in a row anywhere, whoever printed it;
// - the text's first line when it is nothing but base64 and the end line has no log prefix, for
//   it may be the tail of a body line (when the end line has one, such a first line is no body
//   line's tail, or a tail shorter than shortestInnerBodyLine, and stays as a first line
//   "before" does; a cut text's first line never reaches the report, which drops half the
//   margin from the cut's side);
// - the body's short last line and PGP's checksum, which only the end line's own printer prints
//   next to its body: going up over that printer's lines (those that begin with the end line's
//   prefix, digits aside; other printers' lines stay), the lines that end in shorter base64. When
//   one of its lines with a long run comes first, those passed go, with whatever alike lines the
//   printer wrote between its body and its end line. When one that does not end in base64, the
//   unpaired end line before or the text's start comes first, nothing shows that the body was
//   there: only the nearest shortLinesOfABody of them go, for the others are as likely the
//   printer's ordinary lines ("GET /health 200").
// An end line that had such lines above it takes the marker's place, with what a log put before
// it on its line; one without ("the key follows:") stays.
//
// Each line is read a bounded number of times: an end line looks through pairingReach begin
// lines at most, and the walk above an unpaired end line stops at the one before it.
std::string withoutPrivateKeys(const std::string& text, bool firstLineCut) {
    const std::vector<Line> lines = linesOf(text);
    std::vector<KeyLine> keyLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        addKeyLines(text, lines[i], i, keyLines);
    }
    if (keyLines.empty()) {
        return text;
    }
    auto words = [&](size_t line) {
        return std::string_view(text).substr(lines[line].start,
                                             lines[line].stop - lines[line].start);
    };

    // The spans the marker replaces, or that go with nothing in their place.
    struct Cut {
        size_t from;
        size_t to;
        bool marked;
    };
    std::vector<Cut> cuts;
    // Lines between a whole key's begin and end lines (a running count, raised at the first and
    // lowered at its end line), and lines that hold key lines: the rules for body lines leave
    // both to the key lines.
    std::vector<int> between(lines.size() + 1, 0);
    std::vector<bool> holdsKeyLine(lines.size(), false);
    std::vector<size_t> open;
    std::vector<size_t> unpairedEnd(lines.size(), std::string_view::npos);
    for (size_t k = 0; k < keyLines.size(); ++k) {
        const KeyLine& keyLine = keyLines[k];
        holdsKeyLine[keyLine.line] = true;
        if (keyLine.begin) {
            open.push_back(k);
            continue;
        }
        size_t found = open.size();
        for (size_t o = open.size(); o-- > 0 && open.size() - o <= pairingReach;) {
            if (closes(keyLine, keyLines[open[o]], lines, firstLineCut)) {
                found = o;
                break;
            }
        }
        if (found == open.size()) {
            if (unpairedEnd[keyLine.line] == std::string_view::npos) {
                unpairedEnd[keyLine.line] = k;
            }
            const std::string_view before = keyLine.before;
            if (holdsLongBase64(before) || (!before.empty() && isBase64(before.back()))) {
                cuts.push_back(
                    {static_cast<size_t>(before.data() - text.data()), keyLine.stop, true});
            }
            continue;
        }
        const KeyLine& begin = keyLines[open[found]];
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(found));
        cuts.push_back({begin.start, keyLine.stop, true});
        if (keyLine.line > begin.line + 1) {
            ++between[begin.line + 1];
            --between[keyLine.line];
        }
    }
    std::vector<bool> bodyCandidate(lines.size());
    int inside = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        inside += between[i];
        bodyCandidate[i] = inside == 0 && !holdsKeyLine[i];
    }
    std::vector<bool> removed(lines.size(), false);

    // Open keys, each up to the end of the text: below the first of them is below them all.
    size_t firstOpen = lines.size();
    for (const size_t k : open) {
        cuts.push_back({keyLines[k].start, lines[keyLines[k].line].stop, true});
        firstOpen = std::min(firstOpen, keyLines[k].line);
    }
    size_t lastLong = std::string_view::npos;
    for (size_t i = firstOpen + 1; i < lines.size(); ++i) {
        if (bodyCandidate[i] && holdsLongBase64(words(i))) {
            removed[i] = true;
            lastLong = i;
        }
    }
    if (lastLong != std::string_view::npos &&
        trailingBase64(words(lastLong)).size() >= shortestInnerBodyLine) {
        const std::string_view bodyLine = words(lastLong);
        const std::string_view prefix =
            bodyLine.substr(0, trailingBase64(bodyLine).data() - bodyLine.data());
        for (size_t i = lastLong + 1; i < lines.size(); ++i) {
            const std::string_view line = words(i);
            const std::string_view tail = trailingBase64(line);
            if (bodyCandidate[i] && !tail.empty() &&
                beginsAside(prefix, line.substr(0, tail.data() - line.data()), true)) {
                removed[i] = true;
                break;
            }
        }
    }

    // Keys cut at the start. Every line with a long base64 run above the last unpaired end line.
    size_t firstEnd = std::string_view::npos;
    size_t lastEnd = std::string_view::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (unpairedEnd[i] != std::string_view::npos) {
            firstEnd = std::min(firstEnd, i);
            lastEnd = i;
        }
    }
    for (size_t i = 0; lastEnd != std::string_view::npos && i < lastEnd; ++i) {
        removed[i] = removed[i] || (bodyCandidate[i] && holdsLongBase64(words(i)));
    }
    // The text's first line as the tail of a body line.
    if (firstEnd != std::string_view::npos && bodyCandidate[0]) {
        const std::string_view endPrefix = words(firstEnd).substr(
            0, keyLines[unpairedEnd[firstEnd]].start - lines[firstEnd].start);
        const std::string_view line = words(0);
        const std::string_view tail = trailingBase64(line);
        const bool onlyBase64 =
            !tail.empty() && Text::trimBlanks(line.substr(0, tail.data() - line.data())).empty();
        removed[0] = removed[0] || (onlyBase64 && Text::trimBlanks(endPrefix).empty());
    }
    // The body's short last lines, each end line's walk over its printer's lines above it.
    std::vector<size_t> shortLines;
    size_t walkTop = 0;
    for (size_t e = 0; e < lines.size(); ++e) {
        if (unpairedEnd[e] == std::string_view::npos) {
            continue;
        }
        const std::string_view printer = keyLines[unpairedEnd[e]].before;
        shortLines.clear();
        bool longAbove = false;
        for (size_t i = e; i-- > walkTop;) {
            const std::string_view line = words(i);
            if (!bodyCandidate[i] || !beginsAside(printer, line)) {
                continue;
            }
            if (holdsLongBase64(line)) {
                longAbove = true;
                break;
            }
            if (trailingBase64(line).empty()) {
                break;
            }
            shortLines.push_back(i);
        }
        const size_t taken =
            longAbove ? shortLines.size() : std::min(shortLines.size(), shortLinesOfABody);
        for (size_t s = 0; s < taken; ++s) {
            removed[shortLines[s]] = true;
        }
        walkTop = e + 1;
    }

    // Removed lines go with their line ends; at the end of the text, a run of them takes the line
    // end before it instead, which no line then ends.
    size_t lastKept = lines.size();
    while (lastKept > 0 && removed[lastKept - 1]) {
        --lastKept;
    }
    bool removedAbove = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (removed[i]) {
            const size_t from = i == lastKept && i > 0 ? lines[i - 1].stop : lines[i].start;
            cuts.push_back({from, lines[i].next, false});
            removedAbove = true;
        } else if (unpairedEnd[i] != std::string_view::npos) {
            if (removedAbove) {
                cuts.push_back({lines[i].start, keyLines[unpairedEnd[i]].stop, true});
            }
            removedAbove = false;
        }
    }

    // Cuts that overlap or touch are one, with one marker when any of them has it.
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t c = 0; c < cuts.size();) {
        const size_t from = cuts[c].from;
        size_t to = cuts[c].to;
        bool marked = cuts[c].marked;
        for (++c; c < cuts.size() && cuts[c].from <= to; ++c) {
            to = std::max(to, cuts[c].to);
            marked = marked || cuts[c].marked;
        }
        out.append(text, at, from - at);
        if (marked) {
            out += keyRemoved;
        }
        at = to;
    }
    out.append(text, at);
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

// The scrub of a text whose first line may have lost its start to a cut when `firstLineCut`.
std::string scrubbed(std::string_view text, const KnownSecrets& known, Text::WorkBudget& budget,
                     bool firstLineCut) {
    // Known values first, so that no pattern's replacement can split one and leave a piece. Then
    // private keys, whole, cut or open, before any other rule: a body line may hold what looks
    // like a token, and a line that a rule rewrote in part would no longer look like a body line
    // to the rules for cut and open keys, which would leave the rest of it. The keys' pass reads
    // each line a bounded number of times, so it draws nothing from the work budget.
    std::string out =
        withoutPrivateKeys(known.removeFrom(Text::decodeUtf8(std::string(text))), firstLineCut);
    if (!applied(compiledRules(), out, budget)) {
        // A secret may lie in the part not searched: nothing of the text goes out.
        return std::string(leftOut);
    }
    return out;
}

} // namespace

std::string scrub(std::string_view text, const KnownSecrets& known, Text::WorkBudget& budget) {
    return scrubbed(text, known, budget, false);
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
        // Unless the cut fell at a line's start, what it left of the first line may be the end of
        // anyone's line.
        const bool firstLineCut = cut && whole[whole.size() - searched.size() - 1] != '\n' &&
                                  whole[whole.size() - searched.size() - 1] != '\r';
        Text::WorkBudget budget(work);
        std::string text = scrubbed(searched, known, budget, firstLineCut);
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
