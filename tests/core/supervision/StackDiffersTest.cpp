/*
 * Checks when the stack on disk counts as different from the one that is wanted. Each case gets a
 * fresh temporary home, writes the files it needs there and asks StackFiles::differs. Given plain
 * text, the answer comes from comparing it with the compose file; given a release, its kind
 * decides whether that text or the record of what was applied is consulted.
 */
#include "core/releases/AppliedStack.h"
#include "core/supervision/StackDiffers.h"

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
    // A folder at this path exists but cannot be read as text. The given text is empty, so a
    // failed read taken for an empty file would count as a match.
    std::filesystem::create_directories(home.paths().stackFile());
    EXPECT_TRUE(StackFiles::differs("", home.paths()));
}

TEST(StackDiffers, AReleaseWithAProtectedCoreGoesByItsRecordAndAPlainOneByItsText) {
    StackRelease plain;
    plain.kind = StackRelease::baseKind;
    plain.compose = "services: {}\n";
    // The copy keeps the text "services: {}", which no guarded case puts on disk, so comparing
    // texts would make the matching case differ.
    StackRelease guarded = plain;
    guarded.kind = StackRelease::releaseKind;
    const AppliedStack record{.source = AppliedStack::Source::own, .release = 20250131091500};

    struct Case {
        const char* name;
        const StackRelease& release;
        std::optional<std::string> compose;  // none: no compose file
        std::optional<std::string> applied;  // none: no applied.json
        bool differs;
    };
    const std::string resolved = "{\"services\":{\"core\":{}}}";
    const std::string readable = record.toJson().dump();
    // The record stands in for the text but not for the file: without a compose file the guarded
    // release differs even with a readable record. For the plain release, a readable record does
    // not excuse another text.
    const Case cases[] = {
        // The compose file of a protected-core release is put together here, so its text is not
        // the release's; the record of that choice is what counts.
        {"protected core, record and file", guarded, resolved, readable, false},
        {"protected core, no record", guarded, resolved, std::nullopt, true},
        {"protected core, record that does not read", guarded, resolved, "{\"source\":\"x\"}",
         true},
        {"protected core, no compose file", guarded, std::nullopt, readable, true},
        {"plain release, its own text", plain, plain.compose, std::nullopt, false},
        {"plain release, another text", plain, resolved, readable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const Paths paths = home.paths();
        if (c.compose) {
            home.write(paths.stackFile().lexically_relative(home.path()), *c.compose);
        }
        if (c.applied) {
            home.write(paths.appliedFile().lexically_relative(home.path()), *c.applied);
        }
        EXPECT_EQ(StackFiles::differs(c.release, paths), c.differs);
    }
}

} // namespace
} // namespace vesk
