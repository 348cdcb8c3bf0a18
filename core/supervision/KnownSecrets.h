#pragma once

#include "core/foundation/Paths.h"
#include "core/foundation/Text.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The values of the secrets this system keeps, gathered in one place so that the support report
// can take each out wherever it stands, however a program printed it: in any case, in base64 (at
// any position inside a longer encoded text), percent-encoded and JSON-escaped (once or twice,
// also with \uXXXX escapes), and as any piece of 8 or more characters of those spellings, which
// is what a cut log line leaves. Patterns for secrets the system does not know run after this.
//
// Holds secrets in memory only: nothing here logs, prints or stores a value.
class KnownSecrets {
public:
    KnownSecrets() = default;

    // What the system stores under these paths: every value of stack.env whose name speaks of a
    // secret (the database password, the install code, and any other the person added), and the
    // sign-ins of the tools' Docker configuration (the stored "auth", its token, identity and
    // registry tokens). Unreadable files add nothing. Never fails.
    static KnownSecrets read(const Paths& paths);

    // A secret the caller holds, such as the first-run code read from the stack. Values shorter
    // than `shortest` are ignored: they cannot be told apart from ordinary words.
    void add(std::string_view value);

    // The text with every run that a piece of a known secret covers replaced by "[removed]".
    // Linear in the text's length.
    std::string removeFrom(std::string_view text) const;

    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }

    // The shortest value searched for.
    static constexpr std::size_t shortest = Text::SecretValues::shortest;
    // The length of the pieces searched for; a longer piece is found as overlapping ones.
    static constexpr std::size_t piece = Text::SecretValues::piece;

    // The spellings of a value that logs show: itself, base64, percent-encoded, JSON-escaped.
    static std::vector<std::string> spellings(std::string_view value);

private:
    Text::SecretValues values_;
};

} // namespace vesk
