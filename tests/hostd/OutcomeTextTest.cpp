/*
 * Pins the one-line text of update outcomes and the quoting of the free text inside them. Both
 * tests walk a table that pairs an input with its exact expected form. printed turns a whole
 * outcome into text, quotedText a single string; the second test sends each sample of its table
 * through both, so the two must escape alike.
 */
#include "hostd/OutcomeText.h"

#include <gtest/gtest.h>

namespace vesk::hostd {
namespace {

using O = StackUpdater::Outcome;

TEST(OutcomeText, EveryCaseInItsPrintedForm) {
    const std::int64_t v = 20250131091500, w = 20250301120000;
    // An optional version prints as Optional(...) or nil, a required one as a bare number: Updated
    // with only its to set gives "from: nil, to: 20250301120000". Fields left out of the braces
    // keep their defaults, so CheckFailed without names prints an empty list.
    const std::vector<std::pair<O, std::string>> table{
        {O::UpToDate{.current = v}, "upToDate(current: Optional(20250131091500))"},
        {O::UpToDate{}, "upToDate(current: nil)"},
        {O::Offline{.current = v, .why = "no answer"},
         "offline(current: Optional(20250131091500), why: \"no answer\")"},
        {O::Offline{.why = ""}, "offline(current: nil, why: \"\")"},
        {O::Refused{.why = "signed with an unknown key"},
         "refused(\"signed with an unknown key\")"},
        {O::Waiting{.version = w}, "waiting(20250301120000)"},
        {O::Updated{.from = v, .to = w},
         "updated(from: Optional(20250131091500), to: 20250301120000)"},
        {O::Updated{.to = w}, "updated(from: nil, to: 20250301120000)"},
        {O::CheckFailed{.version = w, .failed = {"migrations", "core starts"}},
         "checkFailed(20250301120000, failed: [\"migrations\", \"core starts\"])"},
        {O::CheckFailed{.version = w}, "checkFailed(20250301120000, failed: [])"},
        {O::NotChecked{.version = w, .why = "no database"},
         "notChecked(20250301120000, why: \"no database\")"},
        {O::RolledBack{.failed = w, .back = v, .healthyAgain = true},
         "rolledBack(failed: 20250301120000, back: Optional(20250131091500), healthyAgain: true)"},
        {O::RolledBack{.failed = w, .healthyAgain = false},
         "rolledBack(failed: 20250301120000, back: nil, healthyAgain: false)"},
        {O::NotDownloaded{.version = w, .why = "pull refused"},
         "notDownloaded(20250301120000, why: \"pull refused\")"},
        {O::WentBack{.from = w, .to = v, .healthy = true},
         "wentBack(from: 20250301120000, to: 20250131091500, healthy: true)"},
        {O::WentBack{.from = w, .to = v, .healthy = false},
         "wentBack(from: 20250301120000, to: 20250131091500, healthy: false)"},
        // Versions that are not 14 digits stay plain decimals, negative ones too.
        {O::Waiting{.version = -7}, "waiting(-7)"},
    };
    for (const auto& [outcome, text] : table) {
        EXPECT_EQ(printed(outcome), text);
    }
}

TEST(OutcomeText, TextsAreEscapedSoTheLineStaysOneLine) {
    // In the raw literals an escape is visible characters: a line feed must come out as a
    // backslash and an n. The NUL sample passes its length, 3 + 1 + 3 = 7, because a string built
    // from a bare pointer ends at the first NUL. In the broken sample ff and the c2 that lacks its
    // second byte each become one U+FFFD, and the space after c2 survives.
    const std::vector<std::pair<std::string, std::string>> table{
        {"plain words", R"("plain words")"},
        {R"(say "no")", R"("say \"no\"")"},
        {"it's", R"("it\'s")"},
        {R"(C:\path\)", R"("C:\\path\\")"},
        {"one\ntwo\r\nthree\tfour", R"("one\ntwo\r\nthree\tfour")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x1b[31mred\x07", R"("\u{1B}[31mred\u{07}")"},
        {"\x01\x1f\x7f", R"("\u{01}\u{1F}\u{7F}")"},
        // The second row of control characters (U+0080 to U+009F) is escaped too.
        {"\xc2\x85\xc2\x9b", R"("\u{85}\u{9B}")"},
        // Other characters stay as they are, however far from ASCII.
        {"café — ü \xc2\xa0 ✓ 🙂", "\"café — ü \xc2\xa0 ✓ 🙂\""},
        // Broken UTF-8 cannot reach the terminal as raw bytes.
        {"bad \xff\xc2 end", "\"bad \xef\xbf\xbd\xef\xbf\xbd end\""},
        {"", R"("")"},
    };
    for (const auto& [text, expected] : table) {
        EXPECT_EQ(quotedText(text), expected) << text;
        EXPECT_EQ(printed(O::Refused{.why = text}), "refused(" + expected + ")");
    }
    // Each failed name is quoted by itself, so a quote mark inside one cannot pass for the end of
    // that item.
    EXPECT_EQ(printed(O::CheckFailed{.version = 1, .failed = {"a\"b", "c\nd"}}),
              R"(checkFailed(1, failed: ["a\"b", "c\nd"]))");
}

} // namespace
} // namespace vesk::hostd
