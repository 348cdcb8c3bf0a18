#pragma once

#include <string>
#include <string_view>

namespace vesk::AccountName {

// The full name in an account's comment field: the text before its first comma (the rest holds
// office and telephone fields).
std::string fromComment(std::string_view comment);

// The full name of the account that runs the app; empty when the system knows none.
std::string fullName();

} // namespace vesk::AccountName
