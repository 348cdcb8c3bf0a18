/*
 * Checks with a table of cases that an account's full name is its comment up to the first comma,
 * or the whole comment when it has none.
 */
#include "app/platform/AccountName.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(AccountName, FullNameIsTheCommentUpToItsFirstComma) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Ada Lovelace,Room 12,555 0100,555 0101,", "Ada Lovelace"},
        {"Ada Lovelace", "Ada Lovelace"},
        {",,,", ""},
        {"", ""},
        {"Zoë Ångström,", "Zoë Ångström"},
    };
    for (const auto& [comment, name] : cases) {
        EXPECT_EQ(AccountName::fromComment(comment), name) << '"' << comment << '"';
    }
}

} // namespace
} // namespace vesk
