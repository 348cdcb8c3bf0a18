#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

} // namespace vesk::Text
