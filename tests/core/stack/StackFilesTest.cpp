/*
 * Exercises the functions that write, edit and read the stack's compose file and stack.env, the
 * environment file beside it. The writers share one stack.env and may run in any order, so each
 * has to keep the lines that belong to the others; install adds a password and a port only where
 * no usable one is stored. The readers go through the same file and take the first line whose
 * value passes. Tests that touch the disk do so in a TempHome and hand its paths to the calls,
 * while the helpers below turn the file into lines and mask random passwords for exact comparison.
 */
#include "core/stack/StackFiles.h"

#include "core/foundation/Error.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::readText;
using test::TempHome;

// Must match the first line install writes, character for character.
const std::string comment =
    "# Made by Vesk for Mac. Keep this file: the database needs this password.";
// Setting an install code writes this line directly after the code line, so the two are expected
// as a pair.
const std::string installLine = "VESK_INSTALL_URL=https://accounts.vesk.invalid/mac/code/install";

// Splits at line feeds only, so a carriage return stays visible at the end of its line. Text after
// the last line feed gets a marker: "A=1\nB" gives "A=1" and "B<no final newline>", which makes a
// missing final newline fail a comparison. An empty file gives no lines.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = readText(file);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + "<no final newline>");
    }
    return lines;
}

bool isPasswordLine(const std::string& line) {
    // regex_match has to cover the whole line, so a trailing carriage return or a 49th digit
    // fails. The 48 hex digits are 24 random bytes at two digits each.
    return std::regex_match(line, std::regex("POSTGRES_PASSWORD=[0-9a-f]{48}"));
}

// Lines with a generated password stand as "POSTGRES_PASSWORD=<new>".
std::vector<std::string> masked(std::vector<std::string> lines) {
    // The vector came in by value, so the caller's lines stay as they were. A stored password such
    // as "kept" does not fit the pattern and remains readable in the result.
    for (auto& line : lines) {
        if (isPasswordLine(line)) {
            line = "POSTGRES_PASSWORD=<new>";
        }
    }
    return lines;
}

TEST(StackFiles, NewInstallWritesComposeAndAnOwnerOnlyEnvironmentFile) {
    TempHome home;
    const Paths paths = home.paths();
    StackFiles::install("{\"services\":{}}", paths, 8420);

    EXPECT_EQ(readText(paths.stackFile()), "{\"services\":{}}");
    auto lines = linesOf(paths.stackEnv());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], comment);
    EXPECT_TRUE(isPasswordLine(lines[1])) << lines[1];
    EXPECT_EQ(lines[2], "VESK_PORT=8420");
    EXPECT_EQ(modeOf(paths.stackEnv()), 0600u);
    EXPECT_EQ(modeOf(paths.stackFile()), 0600u);
    EXPECT_EQ(modeOf(paths.stack()), 0700u);
    // "POSTGRES_PASSWORD=" is 18 characters long, so the rest of the line is the bare password.
    EXPECT_EQ(StackFiles::databasePassword(paths), lines[1].substr(18));
    EXPECT_EQ(StackFiles::port(readText(paths.stackEnv())), 8420);

    // Again with another port: a new compose file, the same environment file.
    const std::string before = readText(paths.stackEnv());
    // Port 9000 is passed but 8420 stays stored. The byte comparison below also shows that the
    // password was not generated anew.
    StackFiles::install("{\"services\":{\"core\":{}}}", paths, 9000);
    EXPECT_EQ(readText(paths.stackFile()), "{\"services\":{\"core\":{}}}");
    EXPECT_EQ(readText(paths.stackEnv()), before);
}

// setInstallCode and setPublicAddress can create stack.env before install has run, so an existing
// file does not prove that a password is in it. install has to look at the content and add what is
// missing.
TEST(StackFiles, InstallAddsThePasswordWhateverTheOrderOfCalls) {
    struct Case {
        const char* what;
        std::string existing;
        std::vector<std::string> expected;
    };
    // Each expected file starts with the comment, the new password and the port, followed by the
    // lines that were already there. A comment already present is not doubled. Port 8500 is used
    // only where no stored port can be read: 9000 is kept, also with its carriage return, while
    // "abc" is replaced.
    const Case cases[] = {
        {"made by the install code first",
         "VESK_INSTALL_CODE=abc\n" + installLine + "\n",
         {comment, "POSTGRES_PASSWORD=<new>", "VESK_PORT=8500", "VESK_INSTALL_CODE=abc",
          installLine}},
        {"made by removing a public address first",
         "\n",
         {comment, "POSTGRES_PASSWORD=<new>", "VESK_PORT=8500"}},
        {"an empty password line is replaced, a stored port is kept",
         "POSTGRES_PASSWORD=  \nVESK_PORT=9000\nMY_OWN=1\n",
         {comment, "POSTGRES_PASSWORD=<new>", "VESK_PORT=9000", "MY_OWN=1"}},
        {"an unreadable port is replaced too",
         comment + "\nVESK_PORT=abc\n",
         {comment, "POSTGRES_PASSWORD=<new>", "VESK_PORT=8500"}},
        {"CR LF lines: the empty password is replaced, the rest kept byte for byte",
         "POSTGRES_PASSWORD=\r\nVESK_PORT=9000\r\nMY_OWN=1\r\n",
         {comment, "POSTGRES_PASSWORD=<new>", "VESK_PORT=9000\r", "MY_OWN=1\r"}},
    };
    for (const auto& c : cases) {
        TempHome home;
        const Paths paths = home.paths();
        home.write(paths.stackEnv(), c.existing, 0600);
        StackFiles::install("{}", paths, 8500);
        // The generated password differs on every run, so it is masked before the lines are
        // compared.
        EXPECT_EQ(masked(linesOf(paths.stackEnv())), c.expected) << c.what;
        EXPECT_TRUE(StackFiles::databasePassword(paths)) << c.what;
        EXPECT_EQ(modeOf(paths.stackEnv()), 0600u) << c.what;
    }

    // A stored password and port are never replaced, nor anything else around them.
    for (const std::string stored :
         {"VESK_INSTALL_CODE=abc\nPOSTGRES_PASSWORD=kept\nVESK_PORT=9000\n",
          "POSTGRES_PASSWORD=kept\r\nVESK_PORT=9000\r\n"}) {
        TempHome home;
        const Paths paths = home.paths();
        // 0644 is chosen on purpose: a rewrite of this file by the other writers leaves it at
        // 0600, so finding 0644 afterwards shows that install did not replace it.
        home.write(paths.stackEnv(), stored, 0644);
        StackFiles::install("{}", paths, 8500);
        EXPECT_EQ(readText(paths.stackEnv()), stored);
        EXPECT_EQ(modeOf(paths.stackEnv()), 0644u);
    }

    // A stored password without a usable port: the port comes in, the password and the rest stay.
    const struct {
        const char* what;
        std::string existing;
        std::string expected;
    } portless[] = {
        {"no port line", "VESK_INSTALL_CODE=abc\nPOSTGRES_PASSWORD=kept\n",
         "VESK_INSTALL_CODE=abc\nPOSTGRES_PASSWORD=kept\nVESK_PORT=8500\n"},
        {"an unreadable port line", "POSTGRES_PASSWORD=kept\nVESK_PORT=\n\nMY_OWN=1",
         "POSTGRES_PASSWORD=kept\n\nMY_OWN=1\nVESK_PORT=8500\n"},
    };
    // Here the port goes to the end, not under a comment at the top. In the second case the
    // unusable "VESK_PORT=" line goes, the blank line after it stays, and MY_OWN=1 first gets the
    // newline it lacked; without that the port would be glued to its value.
    for (const auto& c : portless) {
        TempHome portlessHome;
        const Paths portlessPaths = portlessHome.paths();
        portlessHome.write(portlessPaths.stackEnv(), c.existing, 0600);
        StackFiles::install("{}", portlessPaths, 8500);
        EXPECT_EQ(readText(portlessPaths.stackEnv()), c.expected) << c.what;
        // 8500 differs from the default 8420, so this result can only come from the file.
        EXPECT_EQ(StackFiles::port(readText(portlessPaths.stackEnv())), 8500) << c.what;
        EXPECT_EQ(modeOf(portlessPaths.stackEnv()), 0600u) << c.what;
    }
}

TEST(StackFiles, WritersThrowRatherThanLoseTheFile) {
    TempHome home;
    const Paths paths = home.paths();
    // Something that is not a readable file stands where stack.env belongs.
    fs::create_directories(paths.stackEnv());
    // A directory at this path must count as a failure, not as a missing file that may be created.
    EXPECT_THROW(StackFiles::install("{}", paths, 8420), Error);
    EXPECT_THROW(StackFiles::setInstallCode("abc", paths), Error);
    EXPECT_THROW(StackFiles::setPublicAddress("https://a.example", paths), Error);
    EXPECT_THROW(StackFiles::ensureFreeInstall(paths), Error);
    EXPECT_TRUE(fs::is_directory(paths.stackEnv()));

    // A stack.env that cannot be read (here a link to itself) is never replaced by a new one.
    TempHome looped;
    const Paths loopedPaths = looped.paths();
    fs::create_directories(loopedPaths.stack());
    // Opening a link to itself fails although the entry exists. A writer that took this failure
    // for "no file yet" would put a new file, with a new password, in place of the old one.
    fs::create_symlink(loopedPaths.stackEnv(), loopedPaths.stackEnv());
    EXPECT_THROW(StackFiles::install("{}", loopedPaths, 8420), Error);
    EXPECT_THROW(StackFiles::setInstallCode("abc", loopedPaths), Error);
    // Removing an address throws as well: without reading the file there is no telling which other
    // lines must be kept.
    EXPECT_THROW(StackFiles::setPublicAddress(std::nullopt, loopedPaths), Error);
    EXPECT_THROW(StackFiles::ensureFreeInstall(loopedPaths), Error);
    EXPECT_TRUE(fs::is_symlink(loopedPaths.stackEnv()));

    // A file stands where the stack folder belongs.
    TempHome other;
    // The parent of both stack files is now a plain file, so the folder cannot be created.
    other.write(other.paths().stack(), "not a folder");
    EXPECT_THROW(StackFiles::install("{}", other.paths(), 8420), Error);
    EXPECT_THROW(StackFiles::setInstallCode("abc", other.paths()), Error);
}

TEST(StackFiles, PortReadsTheFirstUsableLine) {
    struct Case {
        std::string text;
        std::int64_t port;
    };
    // The name must start the line and be followed directly by "=", so " VESK_PORT" and
    // "VESK_PORTS" do not count. Blanks around the value are dropped, a final carriage return
    // included, but one inside, as in "90\r00", makes it unusable. A number beyond 64 bits is
    // passed over for the next line. There is no check for a valid port range: -5 comes back as it
    // is. With no usable line the answer is 8420.
    const Case cases[] = {
        {"", 8420},
        {"VESK_PORT=abc\nVESK_PORT=9000\n", 9000},
        {"VESK_PORT= \t8500  \n", 8500},
        {" VESK_PORT=9000\n", 8420},
        {"VESK_PORT=+77\n", 77},
        {"VESK_PORT=-5\n", -5},
        {"VESK_PORT=99999999999999999999\nVESK_PORT=1\n", 1},
        {"VESK_PORT=9223372036854775807", 9223372036854775807},
        {"VESK_PORT=80 80\n", 8420},
        {"VESK_PORTS=1\n", 8420},
        {"VESK_PORT=9000\r\n", 9000},
        {"VESK_PORT=90\r00\n", 8420},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StackFiles::port(c.text), c.port) << c.text;
    }
}

TEST(StackFiles, ReadersSkipValuesThatDoNotPass) {
    TempHome home;
    const Paths paths = home.paths();
    // A missing file is no error for the readers; they answer with an empty optional.
    EXPECT_EQ(StackFiles::publicAddress(paths), std::nullopt);
    EXPECT_EQ(StackFiles::installCode(paths), std::nullopt);
    EXPECT_EQ(StackFiles::databasePassword(paths), std::nullopt);

    // For each name the first passing line wins, not the first line. localhost, an IPv6 literal
    // with a port and text that is no address are passed over, and later.example.org is never
    // reached. Blanks around a value are trimmed, but an indented name does not match, so the
    // password is "secret", not "indented".
    home.write(paths.stackEnv(),
               "VESK_PUBLIC_URL=https://localhost\n"
               "VESK_PUBLIC_URL=https://[::1]:8420\n"
               "VESK_PUBLIC_URL=not an address\n"
               "VESK_PUBLIC_URL=  https://own.example.org  \n"
               "VESK_PUBLIC_URL=https://later.example.org\n"
               "VESK_INSTALL_CODE=\t \n"
               "VESK_INSTALL_CODE= code-1 \n"
               " POSTGRES_PASSWORD=indented\n"
               "POSTGRES_PASSWORD=\n"
               "POSTGRES_PASSWORD=secret\n",
               0600);
    EXPECT_EQ(StackFiles::publicAddress(paths), "https://own.example.org");
    EXPECT_EQ(StackFiles::installCode(paths), "code-1");
    EXPECT_EQ(StackFiles::databasePassword(paths), "secret");

    // With CR LF endings a value made only of the carriage return still counts as empty, and the
    // return never becomes part of a password or code.
    home.write(paths.stackEnv(),
               "VESK_INSTALL_CODE=\r\nVESK_INSTALL_CODE=code-2\r\nPOSTGRES_PASSWORD=\r\n"
               "POSTGRES_PASSWORD=other\r\nVESK_PUBLIC_URL=https://own.example.org\r\n",
               0600);
    EXPECT_EQ(StackFiles::publicAddress(paths), "https://own.example.org");
    EXPECT_EQ(StackFiles::installCode(paths), "code-2");
    EXPECT_EQ(StackFiles::databasePassword(paths), "other");
}

TEST(StackFiles, SetPublicAddressRewritesOnlyItsOwnLine) {
    TempHome home;
    const Paths paths = home.paths();
    // Two address lines, so that removal has to take out both; leaving the older one would make it
    // the active address again.
    home.write(paths.stackEnv(),
               "A=1\n\nB=2\nVESK_PUBLIC_URL=https://old.example\nC=\xff\n"
               "VESK_PUBLIC_URL=https://older.example\n\n\n",
               0644);
    StackFiles::setPublicAddress(std::nullopt, paths);
    // Blank lines in the middle stay, bytes that are not UTF-8 too; the end has one newline.
    EXPECT_EQ(readText(paths.stackEnv()), "A=1\n\nB=2\nC=\xff\n");
    // The file started at 0644. A rewrite narrows it to its owner, since it can hold the password.
    EXPECT_EQ(modeOf(paths.stackEnv()), 0600u);

    // The new address goes to the end, not to the place where the old line stood.
    StackFiles::setPublicAddress("https://new.example", paths);
    EXPECT_EQ(readText(paths.stackEnv()),
              "A=1\n\nB=2\nC=\xff\nVESK_PUBLIC_URL=https://new.example\n");
    EXPECT_EQ(StackFiles::publicAddress(paths), "https://new.example");

    // A line break or a NUL would add lines of its own to the file.
    const std::string before = readText(paths.stackEnv());
    // The last string gets an explicit length because construction from a bare literal would stop
    // at the NUL and test a shorter text without one.
    for (const std::string& bad :
         {std::string("https://a.example\nPOSTGRES_PASSWORD=x"), std::string("https://a.example\r"),
          std::string("https://a\0.example", 17)}) {
        EXPECT_THROW(StackFiles::setPublicAddress(bad, paths), Error);
    }
    // The refusal comes before any write, so the file is the same byte for byte.
    EXPECT_EQ(readText(paths.stackEnv()), before);

    // On a missing file: the folder and a file holding only its own line.
    TempHome fresh;
    StackFiles::setPublicAddress("https://a.example", fresh.paths());
    EXPECT_EQ(readText(fresh.paths().stackEnv()), "VESK_PUBLIC_URL=https://a.example\n");
    EXPECT_EQ(modeOf(fresh.paths().stackEnv()), 0600u);
}

TEST(StackFiles, SetInstallCodeValidatesAndKeepsOneCodeAtTheEnd) {
    TempHome home;
    const Paths paths = home.paths();
    // Works without an earlier install: the file then holds just the code and its address line,
    // and no password.
    StackFiles::setInstallCode("first", paths);
    EXPECT_EQ(linesOf(paths.stackEnv()),
              (std::vector<std::string>{"VESK_INSTALL_CODE=first", installLine}));
    EXPECT_EQ(modeOf(paths.stackEnv()), 0600u);

    // The old pair sits in the middle. Both lines are taken out and written again at the end,
    // behind B=2, so there is never a second code. The blank line after A=1 goes too, whereas
    // setPublicAddress keeps blank lines in the middle.
    home.write(paths.stackEnv(), "A=1\n\nVESK_INSTALL_CODE=first\n" + installLine + "\nB=2\n\n",
               0600);
    // Blanks and line breaks around the code are trimmed before it is checked, so a pasted code
    // with a newline is accepted.
    StackFiles::setInstallCode(" \n\tsecond_2-X\r\n ", paths);
    EXPECT_EQ(
        linesOf(paths.stackEnv()),
        (std::vector<std::string>{"A=1", "B=2", "VESK_INSTALL_CODE=second_2-X", installLine}));

    // 200 characters is the upper limit and must still pass; 201 is among the refused codes below.
    const std::string longest(200, 'a');
    StackFiles::setInstallCode(longest, paths);
    EXPECT_EQ(StackFiles::installCode(paths), longest);

    const std::string before = readText(paths.stackEnv());
    // Blanks alone are trimmed to nothing and refused like "". A line break inside, as in "a\nb",
    // is not trimmed and would start a new line in the file.
    for (const std::string& bad :
         {std::string(201, 'a'), std::string("two words"), std::string("caf\u00e9"),
          std::string("   "), std::string(""), std::string("a=b"), std::string("a\nb")}) {
        // Written as try and catch because the message is checked too, which EXPECT_THROW cannot
        // do. ADD_FAILURE reports a code that was accepted without a throw.
        try {
            StackFiles::setInstallCode(bad, paths);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(),
                         "The install code must be 1 to 200 letters, digits, hyphens or "
                         "underscores.");
        }
    }
    EXPECT_EQ(readText(paths.stackEnv()), before);
}

TEST(StackFiles, EnsureFreeInstallWritesFreeOnlyWhereTheCodeIsMissing) {
    TempHome home;
    const Paths paths = home.paths();
    // With no stack.env there is nothing to complete, so none is created; a call made before the
    // file exists has no effect.
    StackFiles::ensureFreeInstall(paths);
    EXPECT_FALSE(fs::exists(paths.stackEnv()));

    home.write(paths.stackEnv(), "POSTGRES_PASSWORD=p\nVESK_INSTALL_CODE=given\n", 0600);
    // A code that is already there is left alone, and the missing install address line is not
    // added either.
    StackFiles::ensureFreeInstall(paths);
    EXPECT_EQ(readText(paths.stackEnv()), "POSTGRES_PASSWORD=p\nVESK_INSTALL_CODE=given\n");

    // A code made only of blanks counts as missing. Its line is replaced rather than kept beside
    // the new one, and the password is untouched.
    home.write(paths.stackEnv(), "POSTGRES_PASSWORD=p\nVESK_INSTALL_CODE= \t\n", 0600);
    StackFiles::ensureFreeInstall(paths);
    EXPECT_EQ(
        linesOf(paths.stackEnv()),
        (std::vector<std::string>{"POSTGRES_PASSWORD=p", "VESK_INSTALL_CODE=free", installLine}));
    EXPECT_EQ(StackFiles::installCode(paths), StackFiles::freeInstallCode);
}

TEST(StackFiles, ExpectedServicesComeFromTheComposeFile) {
    const std::vector<std::string> fallback{"core", "keyproxy", "postgres", "worker"};
    struct Case {
        const char* what;
        std::optional<std::string> compose;
        std::vector<std::string> expected;
    };
    // The order of the result is fixed and does not follow the compose file: postgres comes after
    // worker though keyproxy is listed last. worker-perms, guard-init and web are left out. The
    // fallback is for a file that is missing or has no services object; a readable file without
    // known names gives an empty list.
    const Case cases[] = {
        {"missing file", std::nullopt, fallback},
        {"guarded names in their own order",
         R"({"services":{"core":{},"worker":{},"postgres":{},"keyproxy":{},"worker-perms":{}}})",
         {"core", "keyproxy", "worker", "postgres"}},
        {"a guarded stack",
         R"({"services":{"guard":{},"checkdb":{},"core":{},"guard-init":{}}})",
         {"core", "guard", "checkdb"}},
        {"no guarded names: empty, not the fallback", R"({"services":{"web":{}}})", {}},
        {"YAML rather than JSON", "services:\n  core:\n    image: x\n", fallback},
        {"services not an object", R"({"services":["core"]})", fallback},
        {"not an object", R"(["core"])", fallback},
    };
    for (const auto& c : cases) {
        TempHome home;
        // Without compose text nothing is written, which makes this the missing-file case.
        if (c.compose) {
            home.write(home.paths().stackFile(), *c.compose);
        }
        EXPECT_EQ(StackFiles::expected(home.paths()), c.expected) << c.what;
    }
}

TEST(StackFiles, TypedPublicAddress) {
    const std::string problem = "Type the address as https://, then its name only, such as "
                                "https://vesk.example.com.";
    struct Case {
        std::string typed;
        std::optional<std::string> address;
        bool refused;
    };
    const Case cases[] = {
        {"  HTTPS://Vesk.Example.ORG/ \n", "https://vesk.example.org", false},
        {"vesk.example.org", "https://vesk.example.org", false},
        {"vesk.example.org///", "https://vesk.example.org", false},
        {"my-host.b-c.example", "https://my-host.b-c.example", false},
        {"", std::nullopt, false},
        {" \n\t", std::nullopt, false},
        {"http://vesk.example.org", std::nullopt, true},
        {"https://vesk.example.org:8443", std::nullopt, true},
        {"https://vesk.example.org/path", std::nullopt, true},
        {"https://vesk.example.org?x=1", std::nullopt, true},
        {"https://vesk.example.org/?", std::nullopt, true},
        {"https://vesk.example.org#top", std::nullopt, true},
        {"https://ann@vesk.example.org", std::nullopt, true},
        {"https://ann:pw@vesk.example.org", std::nullopt, true},
        {"https://localhost", std::nullopt, true},
        {"https://.example.org", std::nullopt, true},
        {"https://example.org.", std::nullopt, true},
        {"https://exa_mple.org", std::nullopt, true},
        {"https://b\u00fccher.example", std::nullopt, true},
        {"https://a b.example", std::nullopt, true},
        {"ftp://vesk.example.org", std::nullopt, true},
        {"https://", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The cast selects the overload that checks typed text; the one that takes Paths reads the
        // stored address.
        auto answer = StackFiles::publicAddress(std::string_view(c.typed));
        EXPECT_EQ(answer.address, c.address) << c.typed;
        EXPECT_EQ(answer.problem, c.refused ? std::optional<std::string>(problem) : std::nullopt)
            << c.typed;
    }
}

TEST(StackFiles, ClearHeldAndRandomSecret) {
    TempHome home;
    const Paths paths = home.paths();
    StackFiles::clearHeld(paths); // nothing there: nothing happens
    home.write(paths.heldFile(), "{}");
    StackFiles::clearHeld(paths);
    EXPECT_FALSE(fs::exists(paths.heldFile()));

    EXPECT_EQ(StackFiles::randomSecret(0), "");
    // The argument counts bytes, and each byte becomes two hex digits: 24 gives 48 characters, the
    // form of the generated password, and 1000 gives 2000.
    const std::string a = StackFiles::randomSecret(24);
    const std::string b = StackFiles::randomSecret(24);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{48}"))) << a;
    // Two equal results out of 192 random bits are practically impossible, so a match would mean a
    // fixed or repeated source.
    EXPECT_NE(a, b);
    EXPECT_EQ(StackFiles::randomSecret(1000).size(), 2000u);
}

TEST(StackFiles, OneShotLists) {
    // The list is compared with its order, the set without. They are not interchangeable:
    // code-init is in the list but not in the set.
    EXPECT_EQ(StackFiles::oneShots(), (std::vector<std::string>{"worker-perms", "code-init",
                                                                "guard-init", "code-install"}));
    EXPECT_EQ(StackFiles::oneShot(),
              (std::set<std::string>{"guard-init", "code-install", "worker-perms"}));
}

TEST(StackFiles, NamesAndSecretsOfTheEnvironmentFile) {
    // More forgiving than the value readers: an indented name, an "export" in front and blanks
    // around "=" are accepted. A repeated name is listed once, at its first place, and B counts
    // without any "=". Comments, names with spaces and an empty name are skipped; in "a=b" only
    // the first "=" separates.
    EXPECT_EQ(StackFiles::names("# c\nPOSTGRES_PASSWORD=a=b\n  export VESK_PORT = 1\nA=\n"
                                "A=2\nnot a name=1\n=x\nB\r\n"),
              (std::vector<std::string>{"POSTGRES_PASSWORD", "VESK_PORT", "A", "B"}));

    TempHome home;
    const Paths paths = home.paths();
    EXPECT_TRUE(StackFiles::secrets(paths).empty());
    // The empty first password is passed over and " pw " is trimmed. The code "free" is the same
    // for every free install, so it is not reported as a secret.
    home.write(paths.stackEnv(), "POSTGRES_PASSWORD=\nPOSTGRES_PASSWORD= pw \nVESK_INSTALL_CODE=free\n",
               0600);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(StackFiles::secrets(paths), (Pairs{{"POSTGRES_PASSWORD", "pw"}}));
    // Any other code is reported, so replacing "free" adds a second pair after the password.
    StackFiles::setInstallCode("code-1", paths);
    EXPECT_EQ(StackFiles::secrets(paths),
              (Pairs{{"POSTGRES_PASSWORD", "pw"}, {"VESK_INSTALL_CODE", "code-1"}}));
}

} // namespace
} // namespace vesk
