#include "core/stack/StackFiles.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vesk {
namespace {

TEST(StackDiffers, ComposeTextMustBeTheFileByteForByte) {
    const std::string compose = "services:\n  core:\n    image: vesk-core # caf\u00e9\n";
    struct Case {
        const char* name;
        std::optional<std::string> onDisk; // none: no file
        std::string given;
        bool differs;
    };
    const Case cases[] = {
        {"same bytes", compose, compose, false},
        {"both empty", "", "", false},
        {"no compose file", std::nullopt, compose, true},
        {"no compose file, empty text", std::nullopt, "", true},
        {"one more line end", compose + "\n", compose, true},
        {"CR LF line ends", "services:\r\n  core:\r\n", "services:\n  core:\n", true},
        {"other text", "services: {}\n", compose, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        if (c.onDisk) {
            home.write(home.paths().stackFile().lexically_relative(home.path()), *c.onDisk);
        }
        EXPECT_EQ(StackFiles::differs(c.given, home.paths()), c.differs);
    }

    // A compose file that cannot be read differs.
    test::TempHome home;
    std::filesystem::create_directories(home.paths().stackFile());
    EXPECT_TRUE(StackFiles::differs("", home.paths()));
}

} // namespace
} // namespace vesk
