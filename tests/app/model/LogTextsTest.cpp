/*
 * Checks the texts logs() gives for a log name and the commands followLogs() gives for watching
 * one. The names app and hostd are read from files under the home, while all and service names go
 * through the stack's compose logs command, which a fake runner answers here. A missing file and a
 * refused name end in the same words, "No log yet."
 */
#include "core/stack/Stack.h"
#include "tests/app/model/OperationWorld.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::OperationWorld;

TEST(LogTextsTest, TheAppsOwnLogsGiveTheirLastBytesRepaired) {
    OperationWorld o;
    AppModel& model = o.make();
    const Paths p = o.world.paths();
    EXPECT_EQ(test::finish(model, model.logs("hostd")), "No log yet.");

    const std::string small(100, 's');
    o.world.home.write(fs::relative(p.appLog(), o.world.home.path()), small);
    EXPECT_EQ(test::finish(model, model.logs("app")), small);

    // A two-byte character straddles the cut: its second byte is where the text starts.
    std::string big(200000 - 60000 - 1, 'a');
    big += "\xC3\xA9";
    big += std::string(60000 - 1, 'b');
    // The a's fill bytes 0 to 139998 and the character takes 139999 and 140000. The last 60000
    // bytes so begin with a lone 0xA9, which comes back as the three-byte replacement character,
    // followed by 59999 b's.
    ASSERT_EQ(big.size(), 200000u);
    o.world.home.write(fs::relative(p.daemonLog(), o.world.home.path()), big);
    EXPECT_EQ(test::finish(model, model.logs("hostd")),
              "\xEF\xBF\xBD" + std::string(60000 - 1, 'b'));

    // A file that exists but is empty gives an empty text, not the words for a missing one.
    o.world.home.write(fs::relative(p.daemonLog(), o.world.home.path()), "");
    EXPECT_EQ(test::finish(model, model.logs("hostd")), "");
}

TEST(LogTextsTest, ContainerLogsAskComposeAndShowWhyTheyFailed) {
    struct Case {
        const char* source;
        std::optional<std::string> service;
        int lines;
        CommandResult answer;
        std::string text;
    };
    // Success with no output stays empty, while a failure with no error text falls back to "No log
    // yet."
    const Case cases[] = {
        {"all", std::nullopt, 100, test::FakeRunner::ok("core-1 | up\n"), "core-1 | up\n"},
        {"core", "core", 400, test::FakeRunner::ok(""), ""},
        {"worker", "worker", 400, test::FakeRunner::fail(1, "Cannot connect to the Docker daemon"),
         "Cannot connect to the Docker daemon"},
        {"worker", "worker", 400, test::FakeRunner::fail(1, ""), "No log yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.text);
        OperationWorld o;
        o.runner().when([](const Command& command) { return test::mentions(command, " logs "); },
                        c.answer);
        AppModel& model = o.make();
        EXPECT_EQ(test::finish(model, model.logs(c.source)), c.text);
        EXPECT_EQ(o.runner().commands().back(), Stack(o.world.paths()).logs(c.service, c.lines));
        EXPECT_TRUE(o.log().empty());
    }
}

TEST(LogTextsTest, FollowCommandsAndRefusedNames) {
    OperationWorld o;
    AppModel& model = o.make();
    const Paths p = o.world.paths();
    EXPECT_EQ(model.followLogs("app"),
              Command("/usr/bin/tail", {"-n", "400", "-F", p.appLog().string()}));
    EXPECT_EQ(model.followLogs("hostd"),
              Command("/usr/bin/tail", {"-n", "400", "-F", p.daemonLog().string()}));
    EXPECT_EQ(model.followLogs("all"), Stack(p).followLogs(std::nullopt, 100));
    EXPECT_EQ(model.followLogs("worker"), Stack(p).followLogs("worker", 400));

    // Taken just before the refused names, so the comparison at the end shows that none of them
    // reached the runner.
    const std::size_t commands = o.runner().commands().size();
    for (const char* name : {"--since=1h", "core worker", "", "x;y"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(model.followLogs(name), std::nullopt);
        EXPECT_EQ(test::finish(model, model.logs(name)), "No log yet.");
    }
    EXPECT_EQ(o.runner().commands().size(), commands);
}

} // namespace
} // namespace vesk
