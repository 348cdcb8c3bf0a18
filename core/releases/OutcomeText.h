#pragma once

#include "core/releases/StackUpdater.h"

#include <string>
#include <string_view>

namespace vesk {

// An update outcome in its plain written form, the one that vesk-hostd's `check` and `back` print
// and the app's log holds: the case's name and its values in parentheses, labelled values as
// "label: value", for example
// updated(from: Optional(20250131091500), to: 20250301120000).
std::string printed(const StackUpdater::Outcome& outcome);

// A text between double quotes: a backslash before each backslash, double quote and single quote;
// line feed, carriage return, tab and the zero character as \n, \r, \t and \0; every other control
// character as \u{XX}; everything else as it is (broken UTF-8 as U+FFFD).
std::string quotedText(std::string_view text);

} // namespace vesk
