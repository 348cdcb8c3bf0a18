/*
 * Runs the model's support report against a faked Mac, then reads the written file back and
 * compares it section by section. ReportWorld sets the host facts before the model is built and
 * plants steps, checks and a last problem in it; sendToSupport() writes the file into the logs
 * folder, onlyReport() finds it and sectionsOf() splits it into title and text pairs. The tests
 * cover the contents with and without the tools, the removal of the first-run code, the file
 * modes, and what happens when mail or the write itself fails.
 */
#include "app/model/AppModel.h"
#include "core/supervision/SupportReport.h"
#include "tests/app/support/AppModelAccess.h"
#include "tests/app/support/ModelHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::FakeRunner;
using test::ModelWorld;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The UTF-8 form of U+FFFD, the character that stands in the report where the log's tail starts
// inside a character.
const std::string replacement = "\xEF\xBF\xBD";
const std::string e = "\xC3\xA9"; // é, two bytes

// Counts pieces, not bytes: repeat(e, 29999) is 59998 bytes long, since e takes two.
std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Binary mode keeps the bytes as they are on disk, so broken characters can be compared exactly. A
// file that cannot be opened reads as an empty string, which then fails the caller's expectations.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The report's sections: title and text, in order.
std::vector<std::pair<std::string, std::string>> sectionsOf(const std::string& report) {
    std::vector<std::pair<std::string, std::string>> sections;
    // A heading counts only when a newline stands before it, so whatever comes ahead of the first
    // heading is left out of the result.
    std::size_t at = report.find("\n== ");
    while (at != std::string::npos) {
        std::size_t titleEnd = report.find('\n', at + 4);
        std::size_t next = report.find("\n== ", titleEnd);
        // The text runs from just after the title's line to just before the newline that opens the
        // next heading. With titleEnd 20 and next 50 that is 29 characters, 21 to 49; the last
        // section runs to the end of the report.
        std::string text = report.substr(titleEnd + 1, next == std::string::npos
                                                            ? std::string::npos
                                                            : next - titleEnd - 1);
        // Drops a single closing newline, so expected texts can be written without one. Further
        // blank lines stay and would show up in a comparison.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        // The 4 is the length of the newline, two equals signs and space. For "Versions" with at
        // 10, the title starts at 14, titleEnd is 22, and the length is 22 - 10 - 4 = 8.
        sections.emplace_back(report.substr(at + 4, titleEnd - at - 4), text);
        at = next;
    }
    return sections;
}

// Finds the report by the start of its name, since the app's log and other files may share the
// folder. More than one report, or none, fails the test; the check is an EXPECT because ASSERT
// cannot be used in a function that returns a value, so with none found the caller gets an empty
// path.
fs::path onlyReport(const Paths& paths) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(paths.logs())) {
        if (entry.path().filename().string().starts_with("Vesk support report ")) {
            found.push_back(entry.path());
        }
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

// A model with known steps, a last problem, a release and host checks, on faked facts.
struct ReportWorld {
    ModelWorld world;

    // The facts are in place before make() builds the model, so it cannot see a half-filled Mac.
    ReportWorld() {
        HostFacts& facts = world.macFacts->facts;
        facts.macOSMajor = 14;
        facts.macOSMinor = 5;
        facts.appleSilicon = true;
        facts.virtualizationAvailable = true;
        // One byte short of 16 GB. The report must say 15 GB, which shows that it rounds down and
        // does not round to the nearest.
        facts.memoryBytes = (std::uint64_t{16} << 30) - 1;
        facts.cpuCount = 8;
        facts.freeDiskBytes = std::uint64_t{120} << 30;
    }

    // Plants the state a stopped setup would leave, without running one. Steps not named here stay
    // waiting, and the last problem is set apart from the failed step, as the two are printed on
    // separate lines.
    AppModel& make() {
        AppModel& model = world.make();
        AppModelAccess access(model);
        access.step(SetupStep::check, StepState::warning("Sleep is on"));
        access.step(SetupStep::tools, StepState::done("Installed"));
        access.step(SetupStep::stack, StepState::failed("No room"));
        access.lastError(std::string("No room"));
        CheckResult sleep;
        sleep.level = CheckResult::Level::warn;
        sleep.title = "This Mac sleeps";
        // The level is left at its default, which the report prints as "ok".
        CheckResult chip;
        chip.title = "Apple silicon";
        access.checks({chip, sleep});
        return model;
    }
};

TEST(SupportReportTest, WithoutTheToolsTheReportHoldsFiveSectionsInOrder) {
    ReportWorld w;
    AppModel& model = w.make();
    // The helper takes a path relative to the home folder. The log is 1 + 80000 + 1 = 80002 bytes,
    // so its last 60000 start at offset 20002. Two-byte characters start at odd offsets here
    // because of the leading "x", so that offset is the second byte of one.
    w.world.home.write(fs::relative(w.world.paths().appLog(), w.world.home.path()),
                       "x" + repeat(e, 40000) + "\n", 0600);
    test::finish(model, model.sendToSupport());

    const fs::path file = onlyReport(w.world.paths());
    const auto sections = sectionsOf(readAll(file));
    // An ASSERT, because the lines below index up to sections[4].
    ASSERT_EQ(sections.size(), 5u);
    // All six steps are listed in setup order, the three untouched ones included, and the last
    // problem closes the section.
    EXPECT_EQ(sections[0],
              std::make_pair(std::string("What the setup window says"),
                             std::string("Check this Mac: done, with a warning: Sleep is on\n"
                                         "Download Vesk's own tools: done: Installed\n"
                                         "Make the Linux machine: waiting\n"
                                         "Start Vesk when the Mac starts, before sign-in: waiting\n"
                                         "Run Vesk on this Mac: FAILED: No room\n"
                                         "Make your Vesk in the browser: waiting\n"
                                         "Last problem: No room")));
    EXPECT_EQ(sections[1], std::make_pair(std::string("Versions"),
                                          std::string("Vesk for Mac ") + AppInfo::version +
                                              "\nVesk no release yet\nmacOS 14.5"));
    EXPECT_EQ(sections[2], std::make_pair(std::string("This Mac"),
                                          std::string("Chip: Apple silicon (arm64)\n"
                                                      "Virtualization: true\n"
                                                      "Memory: 15 GB\n"
                                                      "Cores: 8\n"
                                                      "Free disk: 120 GB\n"
                                                      "ok: Apple silicon\n"
                                                      "warn: This Mac sleeps")));
    // The last 60000 bytes of the app's log begin in the middle of a character.
    EXPECT_EQ(sections[3].first, "Vesk for Mac's log");
    // One orphaned byte, 29999 whole characters and the newline make up the 60000 bytes: 1 + 59998
    // + 1. The orphan becomes the replacement character, and sectionsOf() drops the newline.
    EXPECT_EQ(sections[3].second, replacement + repeat(e, 29999));
    EXPECT_EQ(sections[4],
              std::make_pair(std::string("The start-at-boot watcher's log"), std::string("No log yet.")));
    // Nothing was run without the tools.
    EXPECT_THAT(w.world.fakeRunner->commands(), IsEmpty());

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly read and write
    // for the owner. The logs folder below must be closed to others in the same way.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(w.world.paths().logs().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // This line is written after the log was read for the report; otherwise it would have appeared
    // at the end of section 3 above.
    EXPECT_EQ(w.world.appLog().back(), "Wrote a support report to " + file.string());
}

TEST(SupportReportTest, WithTheToolsEachCommandHasItsSectionWhateverItsExitStatus) {
    ReportWorld w;
    w.world.installTools();
    w.world.installRelease();
    // Twenty characters, planted in two places: in the core's logs as part of a web address, and
    // as the output of the command that reads the code.
    const std::string code = "fR9kQ2mX7vB4nL8pZ3cW";
    // Fails with exit status 1. The section must still be there and hold what the command said.
    w.world.fakeRunner->when([](const Command& c) { return c.description().find(" status ") != std::string::npos; },
              FakeRunner::fail(1, "colima is not running"))
        .when([](const Command& c) { return c.description().find(" ps --all") != std::string::npos; },
              FakeRunner::ok("NAME  STATE\nvesk-core-1  running\n"))
        .when([](const Command& c) { return c.description().find(" logs ") != std::string::npos; },
              FakeRunner::ok("core-1 | opened /setup?code=" + code + "\n"))
        .when([](const Command& c) {
            return c.description().find("first-run-code") != std::string::npos;
        }, FakeRunner::ok(code + "\n"));
    AppModel& model = w.make();
    test::finish(model, model.sendToSupport());

    const std::string report = readAll(onlyReport(w.world.paths()));
    const auto sections = sectionsOf(report);
    ASSERT_EQ(sections.size(), 8u);
    std::vector<std::string> titles;
    // Sections 0 to 4 are the ones written even without the tools; the commands' sections follow
    // them.
    for (std::size_t i = 5; i < sections.size(); ++i) {
        titles.push_back(sections[i].first);
    }
    // The titles come from the list the report itself works through, so this checks order and
    // completeness without a second copy of the titles. With eight sections in all, that list must
    // have three entries.
    std::vector<std::string> expected;
    for (const auto& [title, command] : SupportReport::commands(w.world.paths())) {
        expected.push_back(title);
    }
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(sections[5].second, "colima is not running");
    EXPECT_EQ(sections[6].second, "NAME  STATE\nvesk-core-1  running");
    EXPECT_THAT(sections[1].second, HasSubstr("\nVesk " + model.release()->name() + "\n"));
    // Looks for each run of eight characters, not just the whole code, so a partly removed code
    // fails too. For 20 characters, at goes from 0 to 12, which makes 13 pieces.
    for (std::size_t at = 0; at + 8 <= code.size(); ++at) {
        EXPECT_THAT(report, Not(HasSubstr(code.substr(at, 8))));
    }
}

TEST(SupportReportTest, TheFirstRunCodeTheModelHoldsIsTakenOutWhileTheCoreIsDown) {
    // The core has just stopped: the code cannot be read again, and its logs still show it as
    // prose and as a JSON member.
    ReportWorld w;
    w.world.installTools();
    // Sixteen characters, so the loop at the end tries nine pieces, starting at 0 to 8.
    const std::string code = "Kp4Xw9Rz2Lm7Qv3T";
    w.world.fakeRunner
        ->when([](const Command& c) { return c.description().find(" logs ") != std::string::npos; },
               FakeRunner::ok("core-1 | first-run code is " + code + "\ncore-1 | {\"setup\": \"" +
                              code + "\"}\n"))
        .when([](const Command& c) {
            // The command gives no code this time, so the copy planted in the model with
            // setupCode() is the one place the report can learn it from.
            return c.description().find("first-run-code") != std::string::npos;
        }, FakeRunner::fail(1, "service \"core\" is not running"));
    AppModel& model = w.make();
    AppModelAccess(model).setupCode(code);
    test::finish(model, model.sendToSupport());

    const std::string report = readAll(onlyReport(w.world.paths()));
    // Just the code is replaced; the words around it stay readable for whoever gets the report.
    EXPECT_THAT(report, HasSubstr("first-run code is [removed]"));
    for (std::size_t at = 0; at + 8 <= code.size(); ++at) {
        EXPECT_THAT(report, Not(HasSubstr(code.substr(at, 8))));
    }
}

TEST(SupportReportTest, TheReportIsMailedOrShownOrNotWritten) {
    struct Case {
        const char* name;
        bool logsFolderIsAFile;
        bool mail;
        // The whole note in the two cases where the report is written, but only its beginning when
        // it is not, since the reason for the failure follows it.
        std::string note;
    };
    const std::string address = "help@example.org";
    const Case cases[] = {
        {"mail", false, true,
         "A new email to " + address + " has the report attached. Press Send in Mail."},
        {"no mail", false, false,
         "The report is in the Finder window that opened. Email that file to " + address + "."},
        {"not written", true, true, "The report could not be written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportWorld w;
        w.world.bundle->email = address;
        w.world.mailComposer->answer = c.mail;
        AppModel& model = w.make();
        const fs::path logs = w.world.paths().logs();
        if (c.logsFolderIsAFile) {
            // A plain file where the folder belongs makes the write fail even for root, which
            // taking away permissions would not.
            fs::remove_all(logs);
            w.world.home.write(fs::relative(logs, w.world.home.path()), "not a folder");
        }
        test::finish(model, model.sendToSupport());

        ASSERT_TRUE(model.supportNote());
        EXPECT_THAT(*model.supportNote(), StartsWith(c.note));
        if (c.logsFolderIsAFile) {
            // Something must follow the colon: the person is told why the write failed.
            EXPECT_GT(model.supportNote()->size(), c.note.size());
            EXPECT_THAT(w.world.mailComposer->drafts(), IsEmpty());
            EXPECT_THAT(w.world.fileRevealer->revealed(), IsEmpty());
            // The failed attempt must neither remove nor overwrite what stands in the folder's
            // place.
            EXPECT_TRUE(fs::is_regular_file(logs));
            EXPECT_EQ(readAll(logs), "not a folder");
            continue;
        }
        EXPECT_EQ(*model.supportNote(), c.note);
        const fs::path file = onlyReport(w.world.paths());
        // A draft is recorded whether or not the composer accepts it: mail is tried in both cases,
        // and Finder shows the file only after mail has declined.
        const auto drafts = w.world.mailComposer->drafts();
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].to, address);
        EXPECT_EQ(drafts[0].subject, "Vesk for Mac needs help");
        EXPECT_EQ(drafts[0].body,
                  "Hello, Vesk for Mac stopped while setting up. Its report is attached.\n");
        EXPECT_EQ(drafts[0].attachment, file);
        if (c.mail) {
            EXPECT_THAT(w.world.fileRevealer->revealed(), IsEmpty());
        } else {
            EXPECT_THAT(w.world.fileRevealer->revealed(), ElementsAre(file));
        }
    }
}

} // namespace
} // namespace vesk
