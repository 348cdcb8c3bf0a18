#include "tests/core/releases/StackChoiceFixture.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Box;
using test::FakeRunner;
using test::Item;
using test::base;
using test::printed;

TEST(OwnStackArchive, TooManyEntriesOrTooMuchOutputIsRefused) {
    std::vector<Item> many;
    for (int i = 0; i <= 10000; ++i) {
        many.push_back({"./f" + std::to_string(i), ""});
    }
    Box crowded;
    crowded.codeVolume(true);
    crowded.copyOut(FakeRunner::ok(printed(many)));
    EXPECT_FALSE(crowded.updater.readOwnStack(base, crowded.paths().stackOwn()));
    EXPECT_FALSE(fs::exists(crowded.paths().stackOwn()));
    EXPECT_EQ(crowded.logged, std::vector<std::string>{
                                  "Vesk's own stack folder was not taken: the stack folder holds "
                                  "more than 10000 files and folders"});

    // Far too much output is refused before it is decoded.
    Box huge;
    huge.codeVolume(true);
    huge.copyOut(FakeRunner::ok(std::string((64u << 20) + 1, 'A')));
    EXPECT_FALSE(huge.updater.readOwnStack(base, huge.paths().stackOwn()));
    EXPECT_EQ(huge.logged, std::vector<std::string>{
                               "Vesk's own stack folder was not taken: the stack folder is larger "
                               "than 64 MiB"});
}

} // namespace
} // namespace vesk
