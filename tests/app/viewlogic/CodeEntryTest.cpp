#include "app/viewlogic/CodeEntry.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Code = std::optional<std::string>;

struct Change {
    const char* name;
    std::string previous;
    std::string typed;
    Code lastSent;
    bool running;
    std::string show;
    Code send;
};

TEST(CodeEntry, KeepsDecimalDigitsAndSendsSixOncePerEdit) {
    const std::vector<Change> cases{
        // A pasted code with a blank: the first pass only writes the digits back...
        {"pasted with a blank", "", "123 456", {}, false, "123456", {}},
        // ...and the write, a change of its own, sends.
        {"the write-back of a paste", "123 456", "123456", {}, false, "123456", "123456"},
        {"typed sixth digit", "12345", "123456", {}, false, "123456", "123456"},
        {"letters between digits", "12", "12ab3", {}, false, "123", {}},
        {"seven digits", "123456", "1234567", {}, false, "1234567", {}},
        {"back from seven to six", "1234567", "123456", {}, false, "123456", "123456"},
        // Digits of other scripts count, as their ASCII digits.
        {"full-width digits", "", "１２３４５６", {}, false, "123456", {}},
        {"full-width written back", "１２３４５６", "123456", {}, false, "123456", "123456"},
        {"Arabic-Indic digits", "", "١٢٣", {}, false, "123", {}},
        // Other numbers are not digits of a code.
        {"a fraction", "12345", "12345½", {}, false, "12345", {}},
        {"superscript and numeral", "", "1²2Ⅻ3", {}, false, "123", {}},
        {"six digits while a call runs", "12345", "123456", {}, true, "123456", {}},
        // After a refused code: the same digits again without an edit in between go nowhere...
        {"same code, a letter typed", "123456", "123456x", "123456", false, "123456", {}},
        {"same code, the letter dropped", "123456x", "123456", "123456", false, "123456", {}},
        {"same code pasted over itself", "123456", "123 456", "123456", false, "123456", {}},
        {"same code pasted, written back", "123 456", "123456", "123456", false, "123456", {}},
        // ...but after an edit they go again, as does another code.
        {"same code after an edit", "12345", "123456", "123456", false, "123456", "123456"},
        {"another code", "12345", "123457", "123456", false, "123457", "123457"},
        {"five digits", "1234", "12345", {}, false, "12345", {}},
        {"emptied", "1", "", {}, false, "", {}},
    };
    for (const Change& c : cases) {
        EXPECT_EQ(CodeEntry::step(c.previous, c.typed, c.lastSent, c.running), (CodeEntry::Step{c.show, c.send}))
            << c.name;
    }
}

TEST(CodeEntry, APasteSendsOnceWhenTheWriteBackComesBackFirst) {
    // As the field does it: the write-back's change runs inside the first pass, before that pass
    // would go on.
    std::vector<std::string> sent;
    std::string shown;
    std::function<void(const std::string&)> changed = [&](const std::string& typed) {
        const std::string previous = shown;
        shown = typed;
        const CodeEntry::Step step = CodeEntry::step(previous, typed, std::nullopt, false);
        if (step.show != typed) {
            changed(step.show);
            return;
        }
        if (step.send) {
            sent.push_back(*step.send);
        }
    };
    changed("１２３ ４５６");
    EXPECT_EQ(shown, "123456");
    EXPECT_EQ(sent, std::vector<std::string>{"123456"});
}

TEST(CodeEntry, ConfirmWantsSixCharactersAndNoCall) {
    EXPECT_TRUE(CodeEntry::confirms("123456", false));
    EXPECT_FALSE(CodeEntry::confirms("123456", true));
    EXPECT_FALSE(CodeEntry::confirms("12345", false));
    EXPECT_FALSE(CodeEntry::confirms("1234567", false));
    EXPECT_FALSE(CodeEntry::confirms("", false));
}

} // namespace
} // namespace vesk
