#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The e-mailed code field: what it keeps of what was typed, and when a code goes to the stack by
// itself. The stack counts every wrong try, so a code is sent once per edit and never twice for
// one change of the field.
namespace CodeEntry {

// The number of digits of an e-mailed code.
inline constexpr std::size_t length = 6;

// Only the decimal digits of the text (Unicode general category Nd, of any script), each as its
// ASCII digit, in their order. Other numbers (fractions, superscripts, numerals) are dropped: the
// stack takes ASCII digits only.
std::string asciiDigits(std::string_view text);

struct Step {
    // What the field must show. When it differs from the typed text the field is set to it, and
    // that change comes back here as a new step; this step sends nothing.
    std::string show;
    // The code to send now, if any.
    std::optional<std::string> send;

    friend bool operator==(const Step&, const Step&) = default;
};

// One change of the field: `previous` is what it held before, `typed` what it holds now,
// `lastSent` the code this page sent last (by itself or by Confirm) and `running` whether a
// setup call runs. Only decimal digits stay, each as its ASCII digit. Six of them are sent when
// no call runs, unless they are the code sent last and the field held them already before this
// change (only other characters came and went): the same code goes again only after an edit.
Step step(std::string_view previous, std::string_view typed, const std::optional<std::string>& lastSent,
          bool running);

// Confirm sends the field as it stands: exactly six characters, while no setup call runs.
bool confirms(std::string_view code, bool running);

} // namespace CodeEntry

} // namespace vesk
