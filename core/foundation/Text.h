#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::Text {

// Bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD.
std::string decodeUtf8(std::string bytes);
bool isValidUtf8(std::string_view bytes);

// Without Unicode white space and line breaks at either end.
std::string trim(std::string_view text);
// Without blanks (Unicode space separators) and tabs at either end; line breaks and other white
// space stay.
std::string trimSpaces(std::string_view text);
// Without blanks and tabs at either end (the rule of KEY=value lines).
std::string trimBlanks(std::string_view text);

// The number of user-perceived characters (grapheme clusters).
size_t characterCount(std::string_view text);
// The user-perceived characters (grapheme clusters) of the text, in order.
std::vector<std::string> characters(std::string_view text);

std::vector<std::string> split(std::string_view text, char separator, bool keepEmpty = false);
// The items with the separator between each two.
std::string joined(const std::vector<std::string>& items, std::string_view separator);
// The lines of the text, split at every line break (LF, CR, CR LF, VT, FF, NEL, LS, PS), without
// the empty ones.
std::vector<std::string> lines(std::string_view text);
// The last `count` user-perceived characters of the text; all of it when it is shorter.
std::string lastCharacters(std::string_view text, size_t count);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
// Lowercased by Unicode rules (root locale); ASCII stays a quick byte map.
std::string lower(std::string_view text);
// Uppercased by Unicode rules (root locale): "straße" gives "STRASSE".
std::string upper(std::string_view text);
// Only A to Z lowercased: for names of a syntax (domains, image names, keywords), where a
// non-ASCII letter must stay what it is rather than turn into an ASCII one.
std::string lowerAscii(std::string_view text);

// Matching work shared by several searches, in the engine's time units (each on the order of a
// millisecond): every search given the budget draws on it, and each fails once it is spent. One
// budget bounds a whole job (all its patterns and all their matches together), where the time
// limit of a single search would start afresh at every match.
class WorkBudget {
public:
    explicit WorkBudget(std::int64_t units) : limit_(units) {}
    std::int64_t limit() const { return limit_; }
    std::int64_t used() const { return used_; }
    bool spent() const { return used_ >= limit_; }
    // Takes one unit; false once none is left.
    bool draw() { return ++used_ < limit_; }

private:
    std::int64_t limit_;
    std::int64_t used_ = 0;
};

// A regular expression in ICU syntax. Every match runs under a time limit so that neither the
// pattern nor the text can stall the caller; a match that runs out of time, or any ICU failure,
// is an absent answer.
class Regex {
public:
    // Absent when the pattern does not compile.
    static std::optional<Regex> make(std::string_view pattern, bool caseInsensitive = false);

    // Whether the pattern matches somewhere in the text.
    std::optional<bool> search(std::string_view text) const;
    // Whether the pattern matches the whole text.
    std::optional<bool> matchesWhole(std::string_view text) const;

    // Group `group` of the first match; absent when nothing matches, the group took no part or
    // the search failed. Texts that are not valid UTF-8 are searched with replacement characters
    // in place of bad bytes.
    std::optional<std::string> firstGroup(std::string_view text, int group) const;

    struct Replaced {
        std::string text;
        // False when the search failed (ran out of time): `text` is then the input unchanged,
        // never a text replaced half-way.
        bool complete = true;
    };
    // The text with its first match, or every match, replaced by `replacement`, in which "$n"
    // (one digit) stands for the text of group n (empty when it took no part) and everything else
    // is literal. Every match gets the whole time limit; with a budget, the matches draw on it
    // instead and the replacing fails once it is spent.
    Replaced replace(std::string_view text, std::string_view replacement, bool all,
                     WorkBudget* budget = nullptr) const;

    // Work limit per match, in ICU's steps (about a millisecond each).
    static constexpr int timeLimit = 200;

    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<Compiled> compiled);
    std::optional<bool> run(std::string_view text, bool whole) const;
    std::shared_ptr<Compiled> compiled_;
};

// Values that must never show in a text (the secrets this system keeps), found however a program
// printed them: in any case (a rule that writes a name in capitals, a folded comparison), in the
// spellings that logs, addresses and JSON give them (base64 at any position inside a longer
// encoded text, percent-encoded, JSON-escaped with or without \uXXXX for non-ASCII characters
// and for &, < and >, once or twice), and as any piece of `piece` bytes or more of those, which
// is what a cut leaves: bytes counted in the text, or in its fold where that is longer.
//
// Holds secrets in memory only: nothing here logs, prints or stores a value.
class SecretValues {
public:
    // Adds a value under a label that tells the replacement which value a run belonged to.
    // Values shorter than `shortest` are ignored: they cannot be told apart from ordinary words.
    void add(std::string_view value, std::string_view label = {});

    // The text with every run that a piece of a known value covers replaced by `with(label)` of
    // the value of the run's first piece. A run is widened to whole characters. Linear in the
    // text's length.
    std::string replaced(std::string_view text,
                         const std::function<std::string(const std::string&)>& with) const;

    // The text without what a cut may have left of a value at either of its ends: a start that
    // is the end of a spelling, or an end that is its start, of `shortest` bytes or more, in any
    // case.
    std::string withoutCutEnds(std::string_view text) const;

    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }

    // The shortest value searched for.
    static constexpr std::size_t shortest = 4;
    // The length of the pieces searched for; a longer piece is found as overlapping ones.
    static constexpr std::size_t piece = 8;

    // The spellings of a value that logs show (of the value as it is; case is matched apart).
    static std::vector<std::string> spellings(std::string_view value);
    // The text with every letter replaced by its simple case fold, so that spellings that differ
    // only in case read alike.
    static std::string folded(std::string_view text);

private:
    std::vector<std::string> values_;
    std::vector<std::string> labels_;
    // Every 8-byte piece of every folded spelling, packed into one number, with its label.
    std::unordered_map<std::uint64_t, std::size_t> pieces_;
    // Every shorter piece, packed with its length in the top byte: a letter whose fold is shorter
    // than itself (the Kelvin sign folds to "k") makes a piece of 8 bytes in the text one of
    // fewer bytes once folded.
    std::unordered_map<std::uint64_t, std::size_t> shortPieces_;
    // Every folded spelling with its label; the shorter ones are found only as whole words.
    std::vector<std::pair<std::string, std::size_t>> spelled_;
};

} // namespace vesk::Text
