/*
 * Checks two small rules of the model on their own: how tail() cuts a file down to its last bytes,
 * and which support address wins, the packaged one or the default. Both tests are tables of cases;
 * the address test builds a new world for each, because the packaged address is set before the
 * model is made.
 */
#include "app/model/AppModel.h"
#include "core/supervision/SupportReport.h"
#include "tests/app/support/ModelHarness.h"

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace tail_and_support_address_test {
namespace {

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const std::string replacement = "\xEF\xBF\xBD";
const std::string e = "\xC3\xA9"; // é, two bytes

TEST(TailAndSupportAddressTest, TailReadsTheLastBytesOfAFile) {
    test::TempHome home;
    // 200000 bytes of two-byte characters after one byte: the last 60000 begin inside one.
    const std::string long_ = "a" + repeat(e, 99999) + "b";
    ASSERT_EQ(long_.size(), 200000u);
    home.write("short.log", "one line\n");
    home.write("long.log", long_);
    home.write("empty.log", "");
    struct Case {
        const char* file;
        std::int64_t bytes;
        std::string text;
    };
    // In long.log the last 60000 bytes start at offset 140000, the second byte of a character.
    // That leaves 1 orphaned byte, 29999 characters and the "b": 1 + 59998 + 1. An empty file
    // gives empty text, while a missing one gives a sentence.
    const Case cases[] = {
        {"short.log", 60000, "one line\n"},
        {"long.log", 60000, replacement + repeat(e, 29999) + "b"},
        {"long.log", 0, ""},
        {"empty.log", 60000, ""},
        {"missing.log", 60000, "No log yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(AppModel::tail(home.path() / c.file, c.bytes), c.text);
    }
}

TEST(TailAndSupportAddressTest, TheSupportAddressIsThePackagingsWhenItIsOne) {
    struct Case {
        std::optional<std::string> packaged;
        std::string address;
    };
    // Only a packaged value that looks like an address is used, so "help at example.org" falls
    // back to the default.
    const Case cases[] = {
        {std::nullopt, SupportReport::defaultAddress()},
        {"help@example.org", "help@example.org"},
        {"help at example.org", SupportReport::defaultAddress()},
        {"", SupportReport::defaultAddress()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packaged.value_or("(none)"));
        test::ModelWorld world;
        world.bundle->email = c.packaged;
        EXPECT_EQ(world.make().supportAddress(), c.address);
    }
}

} // namespace
} // namespace tail_and_support_address_test
} // namespace vesk
