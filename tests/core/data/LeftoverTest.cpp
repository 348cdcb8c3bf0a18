/*
 * Checks how volumes and a database left by an earlier install are recognised, described and
 * cleared, comparing values only and running none of the commands it builds. The fixture makes
 * commands for a temporary home and compares them field by field with the expected ones, then
 * passes them through the guard in LinuxWipe. The plain tests follow the data: listing output
 * becomes sorted volume names, and those names with two setup flags become a finding or nothing. A
 * separate text check recognises the database refusing the password, which gives the other kind of
 * finding.
 */
#include "core/data/Leftover.h"
#include "core/data/LinuxWipe.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace leftover_test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The name is relative to the data folder and includes its subfolder, as in
// "postgres/psql-password-refused.txt".
std::string fixture(const std::string& name) {
    return test::readText(fs::path(VESK_FIXTURES) / "data" / name);
}

class LeftoverCommands : public ::testing::Test {
protected:
    // Members are initialised in declaration order and the stack is built from home.paths(), so
    // home must stay declared above it.
    test::TempHome home;
    const Stack stack{home.paths()};

    // Puts the seven words that the Compose calls share ahead of the given ones. Arguments are
    // compared by position, so the files and the project name must come before the subcommand, in
    // this order.
    Words compose(Words arguments) const {
        Words all{"compose",
                  "--file",
                  home.paths().stackFile().string(),
                  "--env-file",
                  home.paths().stackEnv().string(),
                  "--project-name",
                  "vesk"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
};

TEST_F(LeftoverCommands, EachCommandRunsTheSystemsOwnDockerOnVeskAlone) {
    // Both builders return an optional, because they can refuse their input. The asserts stop the
    // test before the table below dereferences them.
    const auto volumes = Leftover::removeVolumes(stack, {"vesk_pgdata", "vesk_code", "pgdata"});
    ASSERT_TRUE(volumes);
    const auto password = Leftover::setPassword(stack, "0a1b2c");
    ASSERT_TRUE(password);
    struct Case {
        const char* what;
        Command command;
        Words arguments;
        double timeout;
    };
    const std::vector<Case> cases = {
        {"list",
         Leftover::listVolumes(stack),
         {"volume", "ls", "--quiet", "--filter", "label=com.docker.compose.project=vesk"},
         30},
        {"ready", Leftover::databaseReady(stack),
         compose({"exec", "-T", "postgres", "pg_isready", "-U", "vesk", "-d", "vesk"}), 30},
        {"start", Leftover::startDatabase(stack), compose({"up", "--detach", "postgres"}), 600},
        {"password", *password,
         compose({"exec", "-T", "postgres", "psql", "-U", "vesk", "-d", "postgres", "-v",
                  "ON_ERROR_STOP=1", "-q"}),
         60},
        {"remove stack", Leftover::removeStack(stack),
         compose({"down", "--volumes", "--remove-orphans"}), 600},
        {"remove volumes (in the order given)",
         *volumes,
         {"volume", "rm", "--force", "vesk_pgdata", "vesk_code", "pgdata"},
         120},
    };
    // The guard is built from the same paths as the stack, since it compares programs and
    // environment with those of its own home.
    const LinuxWipe guard(home.paths());
    for (const auto& c : cases) {
        EXPECT_EQ(c.command.executable, home.paths().tool("docker")) << c.what;
        EXPECT_EQ(c.command.arguments, c.arguments) << c.what;
        EXPECT_EQ(c.command.timeout, c.timeout) << c.what;
        EXPECT_EQ(c.command.environment, home.paths().toolEnvironment()) << c.what;
        // Only the password command may carry standard input; for the other rows both sides must
        // be false.
        EXPECT_EQ(c.command.input.has_value(), c.command == *password) << c.what;
        EXPECT_TRUE(guard.mayRun(c.command)) << c.what;
    }
    // An empty list yields no command, rather than a "volume rm --force" that names no volume.
    EXPECT_FALSE(Leftover::removeVolumes(stack, {})) << "nothing to remove";
}

TEST_F(LeftoverCommands, ThePasswordTravelsOnStandardInputOnlyAndOnlyWhenItStaysInsideTheQuotes) {
    const std::string secret = "9fb6209bf9b63d5d2e04a5f9545194d447582c06b0a730e8";
    const auto command = Leftover::setPassword(stack, secret);
    ASSERT_TRUE(command);
    // The password sits between single quotes in the SQL text, which is why setPassword has to
    // limit the characters it accepts.
    EXPECT_EQ(command->input, "ALTER ROLE vesk WITH PASSWORD '" + secret + "';\n");
    // The description and the arguments are checked separately, so the password can appear neither
    // in text made for display nor in the process's argument list.
    EXPECT_EQ(command->description().find(secret), std::string::npos);
    for (const auto& argument : command->arguments) {
        EXPECT_EQ(argument.find(secret), std::string::npos) << argument;
    }

    for (const std::string accepted : {"a", "Z", "0", "abcXYZ0123456789"}) {
        EXPECT_TRUE(Leftover::setPassword(stack, accepted)) << accepted;
    }
    // Only ASCII letters and digits pass. A quote could end the SQL literal early, and the byte
    // sequences show that Unicode letters and digits do not count either. The last entry gives its
    // length of 4 explicitly, because a plain C string would stop at the NUL and become the
    // acceptable "ab".
    const Words refused = {
        "",
        "abc-def",
        "abc def",
        "abc'; DROP ROLE vesk; --",
        "abc\"def",
        "abc\ndef",
        "caf\xC3\xA9",          // an accented letter
        "e\xCC\x81",            // e and a combining accent: one character of two scalars
        "12\xD9\xA3",           // an Arabic-Indic digit
        "bc\xEF\xBC\xA1",       // a full-width A
        std::string("ab\0c", 4) // a NUL in the middle
    };
    for (const auto& password : refused) {
        EXPECT_FALSE(Leftover::setPassword(stack, password)) << password;
    }
}

TEST(Leftover, VolumesAreTheListingsTrimmedLinesSorted) {
    struct Case {
        const char* what;
        std::string output;
        Words names;
    };
    // The line break case is split into several literals because a hex escape takes every hex
    // digit after it: "\x0Bb" in one piece would be read as a single escape. Its letters are out
    // of order in the input, so the row checks sorting as well as splitting.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"only line ends and blanks", "\n \n\t\r\n", {}},
        {"sorted",
         "vesk_pgdata\nvesk_code\nvesk_keys\n",
         {"vesk_code", "vesk_keys", "vesk_pgdata"}},
        {"Windows line ends and blank lines",
         "vesk_pgdata\r\n\r\nvesk_code\r\n",
         {"vesk_code", "vesk_pgdata"}},
        {"blanks and tabs around names",
         "  vesk_keys\t\n\tvesk_code  \n",
         {"vesk_code", "vesk_keys"}},
        {"every line break",
         "c\x0B"
         "b\x0C"
         "a\xC2\x85"
         "e\xE2\x80\xA8"
         "d\xE2\x80\xA9"
         "f\rg",
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"a no-break space is trimmed too", "\xC2\xA0vesk_code\xC2\xA0\n", {"vesk_code"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Leftover::volumes(c.output), c.names) << c.what;
    }
    EXPECT_EQ(Leftover::volumes("b\na\n"), Leftover::volumes("b\r\na\r\n"));
}

TEST(Leftover, DecideFindsOnlyAnEarlierInstallsVolumesAndOnlyBeforeThisOneStarted) {
    // Deliberately unsorted: decide has to hand the names back in the order it got them.
    const Words all = {"vesk_pgdata", "vesk_code",        "vesk_core-data",  "vesk_keys",
                       "vesk_extra",  "vesk_worker-home", "vesk_guard-state"};
    struct Case {
        const char* what;
        bool setupDone;
        bool startedStack;
        Words volumes;
        std::optional<Words> found;
    };
    // Either flag alone rules out a finding, even with all seven volumes present. Otherwise a name
    // counts if it is known as it stands or after one "vesk_" is taken off, with case respected.
    // So "pgdata" and "vesk_pgdata" match, while "vesk_vesk_code" leaves "vesk_code", which is not
    // a known bare name, and "vesk_" leaves nothing.
    const std::vector<Case> cases = {
        {"setup done", true, false, all, std::nullopt},
        {"stack started before", false, true, all, std::nullopt},
        {"all seven", false, false, all, all},
        {"prefixed and bare, in the given order",
         false,
         false,
         {"pgdata", "vesk_other", "other_pgdata", "VESK_PGDATA", "vesk_pgdata", "vesk_Code",
          "keys"},
         Words{"pgdata", "vesk_pgdata", "keys"}},
        {"only the prefix once", false, false, {"vesk_vesk_code", "vesk_"}, std::nullopt},
        {"unknown names only", false, false, {"vesk_other", "postgres"}, std::nullopt},
        {"no volumes", false, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = Leftover::decide(c.setupDone, c.startedStack, c.volumes);
        // No match must give an empty optional, not a finding with an empty list.
        if (!c.found) {
            EXPECT_FALSE(found) << c.what;
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(*found, Leftover::Found::volumes(*c.found)) << c.what;
    }
}

TEST(Leftover, PasswordRefusedReadsTheDatabaseServersOwnRefusal) {
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    };
    const std::string psql = fixture("postgres/psql-password-refused.txt");
    // The match ignores case but needs the role in double quotes. With "vesk_ro" the closing quote
    // does not follow "vesk", so another role's failure is not mistaken for this one.
    const std::vector<Case> cases = {
        {"psql's own error", psql, true},
        {"the server's log", fixture("postgres/server-log-password-refused.txt"), true},
        {"inside a longer start's output",
         "Container vesk-postgres-1  Started\n"
         "core-1  | psycopg.OperationalError: connection failed: " +
             psql + "core-1 exited with code 1\n",
         true},
        {"in capitals", "FATAL:  PASSWORD AUTHENTICATION FAILED FOR USER \"VESK\"", true},
        {"another role", fixture("postgres/psql-other-role-refused.txt"), false},
        {"the role without quotes", "password authentication failed for user vesk", false},
        {"a longer role name", "password authentication failed for user \"vesk_ro\"", false},
        {"another failure", "FATAL:  database \"vesk\" does not exist", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Leftover::passwordRefused(c.text), c.refused) << c.what;
    }
}

TEST(Leftover, FoundSaysWhyAndComparesItsVolumesInOrder) {
    EXPECT_EQ(Leftover::Found::volumes({"vesk_code"}).why(),
              "This Mac already has a Vesk from an earlier install, with its chats, memory and "
              "settings.");
    EXPECT_EQ(Leftover::Found::passwordRefused().why(),
              "Vesk's database on this Mac was made by an earlier install, and it does not take "
              "this install's password.");
    // The same names in another order make a different finding, so callers comparing findings
    // depend on a stable order.
    EXPECT_NE(Leftover::Found::volumes({"a", "b"}), Leftover::Found::volumes({"b", "a"}));
    // The kind takes part in the comparison: a volumes finding without names is still not a
    // password finding.
    EXPECT_NE(Leftover::Found::volumes({}), Leftover::Found::passwordRefused());
}

} // namespace
} // namespace leftover_test
} // namespace vesk
