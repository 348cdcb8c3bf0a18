#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A regular expression in ICU syntax that gives capture groups and replaces matches, for the
// fixed patterns of start-failure diagnosis and the support report's scrub. Like Text::Regex it
// runs every search under Text::Regex::timeLimit, so no text can stall its caller, and a search
// that runs out of time, or any ICU failure, gives an absent answer rather than a partial one.
// Texts that are not valid UTF-8 are searched with replacement characters in place of bad bytes.
class Pattern {
public:
    // Absent when the pattern does not compile.
    static std::optional<Pattern> make(std::string_view pattern);

    // Group `group` of the first match; absent when nothing matches or the group took no part.
    std::optional<std::string> firstGroup(std::string_view text, int group) const;

    struct Replaced {
        std::string text;
        // False when the search failed (ran out of time): `text` is then the input unchanged.
        bool complete = true;
    };
    // The text with its first match, or every match, replaced by `replacement`, in which "$n"
    // (one digit) stands for the text of group n (empty when it took no part) and everything else
    // is literal.
    Replaced replace(std::string_view text, std::string_view replacement, bool all) const;

    Pattern(const Pattern&);
    Pattern& operator=(const Pattern&);
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();

private:
    struct Compiled;
    explicit Pattern(std::shared_ptr<Compiled> compiled);
    std::shared_ptr<Compiled> compiled_;
};

} // namespace vesk
