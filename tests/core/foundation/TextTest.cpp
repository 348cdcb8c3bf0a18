#include "core/foundation/Text.h"
#include "core/foundation/Base64.h"
#include "core/foundation/Json.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vesk {
namespace {

TEST(Text, DecodeReplacesEveryIllFormedSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"}, // a truncated sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // no surrogates in UTF-8
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Text::decodeUtf8(bytes), text);
        EXPECT_EQ(Text::isValidUtf8(bytes), bytes == text);
    }
}

TEST(Text, TrimmingAndCharacters) {
    EXPECT_EQ(Text::trim(" \t\n hello world \r\n\xE2\x80\x83"), "hello world");
    EXPECT_EQ(Text::trim("\xC2\xA0x\xC2\xA0"), "x");
    EXPECT_EQ(Text::trim("  "), "");
    EXPECT_EQ(Text::trimBlanks(" \tvalue \n\t"), "value \n");
    EXPECT_EQ(Text::characterCount(""), 0u);
    EXPECT_EQ(Text::characterCount("e\xCC\x81"), 1u); // e with a combining accent
    EXPECT_EQ(Text::characterCount("\r\n"), 1u);
    EXPECT_EQ(Text::characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u); // thumbs up, skin tone
    EXPECT_EQ(Text::characters("ae\xCC\x81\r\nb"),
              (std::vector<std::string>{"a", "e\xCC\x81", "\r\n", "b"}));
    EXPECT_TRUE(Text::characters("").empty());
    EXPECT_EQ(Text::lower("HeLLo"), "hello");
    EXPECT_EQ(Text::lowerAscii("\xC3\x89"
                               "COLE \xE2\x84\xAA"),
              "\xC3\x89"
              "cole \xE2\x84\xAA");
    EXPECT_EQ(Text::lower("\xC3\x89"
                          "COLE \xE2\x84\xAA"),
              "\xC3\xA9"
              "cole k"); // Kelvin sign
    EXPECT_EQ(Text::split("a\n\nb\n", '\n'), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Text::split("a::b", ':', true), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Text::lines("a\r\nb\rc\n\nd\xE2\x80\xA8"
                          "e\xC2\x85"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(Text::lastCharacters("abce\xCC\x81", 2), "ce\xCC\x81");
    EXPECT_EQ(Text::lastCharacters("ab", 5), "ab");
}

// What a cut leaves of a secret is found when it is 8 bytes or more in the text, however few
// bytes its case fold has: the Kelvin, Ohm and Angstrom signs, the long s and the capital sharp s
// fold to shorter letters.
TEST(TextSecretValues, CutPiecesCountTheirBytesInTheText) {
    struct Case {
        std::string value;
        std::string text;
        std::string replaced;
    };
    const Case cases[] = {
        {"\u212A\u212A\u212A\u212Aab12", "read \u212A\u212Aab12 here", "read [v] here"},
        {"x\u212A\u212A\u212A\u212Ay9z", "end=\u212A\u212A\u212A\u212Ay", "end=[v]"},
        {"\u2126\u2126\u2126q\u2126\u2126r7", "(\u2126\u2126\u2126q)", "([v])"},
        {"p\u212B\u212B\u212Bs\u212B4", "\u212B\u212B\u212Bs.", "[v]."},
        {"\u017F\u017F\u017F\u017F\u017F\u017Fab", "a \u017F\u017F\u017F\u017F\u017Fa", "a [v]"},
        {"\u1E9E\u1E9E\u1E9Ex\u1E9Ey", "\u1E9E\u1E9E\u1E9Ex!", "[v]!"},
        // Counted in the text's own bytes, not in the value's.
        {"kkkk-sss-1234", "id=\u212A\u212A\u212A-\u017F.", "id=[v]."},
        // Shorter than 8 bytes in the text: an ordinary word.
        {"\u212A\u212A\u212A\u212Aab12", "read \u212A\u212Aa here", "read \u212A\u212Aa here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Text::SecretValues values;
        values.add(c.value, "v");
        EXPECT_EQ(
            values.replaced(c.text, [](const std::string& label) { return "[" + label + "]"; }),
            c.replaced);
    }
}

TEST(Text, RegexMatchesInIcuSyntaxAndGivesUpOnRunawayPatterns) {
    auto word = Text::Regex::make("\\bsecret\\b", true);
    ASSERT_TRUE(word);
    EXPECT_EQ(word->search("a SECRET here"), true);
    EXPECT_EQ(word->search("secretive"), false);
    EXPECT_EQ(word->matchesWhole("secret"), true);
    EXPECT_EQ(Text::Regex::make("[\\p{L}]+")->matchesWhole("日本語"), true);
    EXPECT_FALSE(Text::Regex::make("(unclosed"));

    auto runaway = Text::Regex::make("(a+)+$");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runaway->search(std::string(40, 'a') + "b"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Json, StrictReaderRefusesWrongTypesMissingRequiredAndFloatsForIntegers) {
    auto read = [](const std::string& text)
        -> std::optional<std::pair<std::int64_t, std::optional<std::string>>> {
        auto value = parseJson(text);
        if (!value) {
            return std::nullopt;
        }
        JsonReader r(*value);
        auto n = r.integer("n");
        auto s = r.optString("s");
        if (!r.ok()) {
            return std::nullopt;
        }
        return std::make_pair(n, s);
    };
    using Result = std::optional<std::pair<std::int64_t, std::optional<std::string>>>;
    const std::pair<std::string, Result> cases[] = {
        {R"({"n": 3, "s": "x", "extra": [1]})",
         std::make_pair(std::int64_t{3}, std::optional<std::string>("x"))},
        {R"({"n": 3, "s": null})", std::make_pair(std::int64_t{3}, std::optional<std::string>())},
        {R"({"n": 3})", std::make_pair(std::int64_t{3}, std::optional<std::string>())},
        {R"({"n": 3.0})", std::nullopt},
        {R"({"n": "3"})", std::nullopt},
        {R"({"n": null})", std::nullopt},
        {R"({"s": "x"})", std::nullopt},
        {R"({"n": 3, "s": 4})", std::nullopt},
        {R"({"n": true})", std::nullopt},
        {R"({"n": 18446744073709551615})", std::nullopt},
        {R"([1])", std::nullopt},
        {"{\"n\": 1, \"s\": \"\xff\"}", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read(text), expected) << text;
    }
}

TEST(Json, NestingTooDeepToCopySafelyIsNotJson) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += "{\"a\":[";
        }
        text += "1";
        for (int i = 0; i < depth; ++i) {
            text += "]}";
        }
        return text;
    };
    auto modest = parseJson(nested(40));
    ASSERT_TRUE(modest);
    EXPECT_TRUE(JsonReader(*modest).optArray("a"));
    // Copying or writing such a value recurses once per level and would run out of stack.
    EXPECT_EQ(parseJson(nested(100000)), std::nullopt);
    EXPECT_EQ(parseJson(std::string(500000, '[') + std::string(500000, ']')), std::nullopt);
}

TEST(Base64, RoundTripsAndDecodesStrictly) {
    for (const std::string bytes :
         {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\x00\xff\x10"}) {
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
    }
    EXPECT_EQ(Base64::encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(Base64::encode("fo"), "Zm8=");
    for (const char* bad : {"Zm8", "Zm9=", "Zm 8=", "Zm8=\n", "Z===", "Zm=8", "Zm8=Zm8=", "Zm-_"}) {
        EXPECT_EQ(Base64::decode(bad), std::nullopt) << bad;
    }
}

TEST(TextRegex, GroupsReplacementsAndTimeOuts) {
    const auto pattern = Text::Regex::make("(a+)(x)?-(b)");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->firstGroup("zz aa-b a-b", 1), "aa");
    EXPECT_EQ(pattern->firstGroup("zz aa-b", 2), std::nullopt);
    EXPECT_EQ(pattern->firstGroup("zz", 1), std::nullopt);
    EXPECT_EQ(pattern->replace("aa-b, a-b", "<$3$2$1$$9\\1>", true).text, "<baa$\\1>, <ba$\\1>");
    EXPECT_EQ(pattern->replace("aa-b, a-b", "", false).text, ", a-b");
    // Offsets stay right around characters of several bytes, and bad bytes become U+FFFD.
    EXPECT_EQ(pattern->replace("é\xff a-b ✓", "[$1]", true).text, "é\uFFFD [a] ✓");
    EXPECT_FALSE(Text::Regex::make("(unclosed"));
    // Empty matches step over whole characters.
    EXPECT_EQ(Text::Regex::make("x*")->replace("abx", "-", true).text, "-a-b--");
    EXPECT_EQ(Text::Regex::make("x*")->replace("é", "-", true).text, "-é-");

    // A search that runs out of time leaves the text as it was, and says so.
    const auto slow = Text::Regex::make("(a+)+b");
    ASSERT_TRUE(slow);
    const std::string text(40, 'a');
    const Text::Regex::Replaced replaced = slow->replace(text, "x", true);
    EXPECT_FALSE(replaced.complete);
    EXPECT_EQ(replaced.text, text);
    EXPECT_EQ(slow->firstGroup(text, 1), std::nullopt);
}

} // namespace
} // namespace vesk
