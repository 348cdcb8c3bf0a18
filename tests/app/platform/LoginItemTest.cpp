/*
 * Checks how LoginItem writes, reads back and removes the desktop entry that starts the program at
 * login. Most tests work on a real folder inside a TempHome, so status() is judged from the files
 * that registerItem() or the test itself put there. The last two tests cover the pure parts:
 * quoting a path for the Exec line and choosing the autostart folder.
 */
#include "app/platform/LoginItem.h"

#include "core/foundation/Files.h"
#include "tests/app/support/HomeFor.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Status = LoginItem::Status;
using test::TempHome;

TEST(LoginItem, RegisterWritesAnEntryForTheProgramAndUnregisterRemovesIt) {
    TempHome home;
    const test::HomeFor scope(home.path());
    LoginItem item;
    EXPECT_EQ(item.entry(), home.path() / ".config/autostart/vesk-for-mac.desktop");
    // Both this optional and the text read below are dereferenced later, so the test stops if
    // either is empty.
    ASSERT_TRUE(LoginItem::thisProgram());
    EXPECT_EQ(item.status(), Status::notRegistered);

    EXPECT_EQ(item.registerItem(), std::nullopt);
    const std::optional<std::string> text = Files::read(item.entry());
    ASSERT_TRUE(text);
    // The trailing newline pins the end of the value, so extra words after the program's path
    // would fail the search.
    EXPECT_NE(text->find("Exec=" + LoginItem::execValue(*LoginItem::thisProgram()) + "\n"),
              std::string::npos);
    EXPECT_NE(text->find("Type=Application\n"), std::string::npos);
    EXPECT_EQ(item.status(), Status::enabled);

    EXPECT_EQ(item.unregister(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(item.entry()));
    EXPECT_EQ(item.status(), Status::notRegistered);
    // Nothing left to remove is no failure.
    EXPECT_EQ(item.unregister(), std::nullopt);
}

TEST(LoginItem, StatusNeedsAnEntryThatStartsThisProgramAndIsNotHidden) {
    TempHome home;
    const std::filesystem::path folder = home.path() / "autostart";
    // Both items use the same folder and so the same entry file; only the program differs. That
    // makes the second status depend on the Exec value and not on the file being there.
    const LoginItem item(folder, std::filesystem::path("/opt/vesk/vesk-for-mac"));
    const LoginItem other(folder, std::filesystem::path("/opt/other/vesk-for-mac"));
    ASSERT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.status(), Status::enabled);
    EXPECT_EQ(other.status(), Status::notRegistered);

    home.write("autostart/vesk-for-mac.desktop",
               LoginItem::entryText("/opt/vesk/vesk-for-mac") + "Hidden=true\n");
    EXPECT_EQ(item.status(), Status::notRegistered);
    // The right Exec line under a different group must not count as an entry for this program.
    home.write("autostart/vesk-for-mac.desktop", "[Other Group]\nExec=/opt/vesk/vesk-for-mac\n");
    EXPECT_EQ(item.status(), Status::notRegistered);

    // This program's path cannot be read: the item cannot be found, nor written.
    const LoginItem lost(folder, std::nullopt);
    EXPECT_EQ(lost.status(), Status::notFound);
    EXPECT_TRUE(lost.registerItem().has_value());
}

TEST(LoginItem, AFolderThatCannotBeMadeGivesTheSystemsWords) {
    TempHome home;
    // A plain file stands where the folder should be, so the folder cannot be created.
    home.write("config/autostart", "not a folder");
    const LoginItem item(home.path() / "config/autostart", std::filesystem::path("/usr/bin/vesk"));
    const std::optional<std::string> problem = item.registerItem();
    ASSERT_TRUE(problem);
    EXPECT_FALSE(problem->empty());
    EXPECT_EQ(item.status(), Status::notRegistered);
}

TEST(LoginItem, ExecValueQuotesAndEscapesAsDesktopEntriesAsk) {
    struct Case {
        std::string program;
        std::string exec;
    };
    // A space or an apostrophe brings quotes around the whole path, while a percent sign is only
    // doubled. Inside quotes, a dollar sign, double quote or backtick gets two backslashes in
    // front, and one backslash becomes four: escaped once for the quoting and once more for the
    // file's string values.
    const Case cases[] = {
        {"/usr/bin/vesk-for-mac", "/usr/bin/vesk-for-mac"},
        {"/home/pat/My Apps/vesk", "\"/home/pat/My Apps/vesk\""},
        {"/opt/a$b/\"q\"/`x`", "\"/opt/a\\\\$b/\\\\\"q\\\\\"/\\\\`x\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/vesk", "/opt/100%%/vesk"},
        {"/opt/it's/vesk", "\"/opt/it's/vesk\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoginItem::execValue(c.program), c.exec) << c.program;
    }
}

TEST(LoginItem, FolderFollowsXdgConfigHomeWhenAbsolute) {
    TempHome home;
    const test::HomeFor scope(home.path());
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(LoginItem::autostartFolder(), std::filesystem::path("/somewhere/config/autostart"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative value is ignored, with the same result as an unset variable.
    EXPECT_EQ(LoginItem::autostartFolder(), home.path() / ".config/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LoginItem::autostartFolder(), home.path() / ".config/autostart");
}

} // namespace
} // namespace vesk
