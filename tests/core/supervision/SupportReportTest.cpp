#include "core/supervision/SupportReport.h"

#include "core/foundation/Text.h"
#include "core/setup/FirstRun.h"
#include "core/stack/StackFiles.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vesk {
namespace {

using SupportReport::Section;
using test::modeOf;
using test::readText;
using test::TempHome;

// 2025-01-31T09:15:00Z and three quarters of a second.
constexpr double reportTime = 1738314900.75;

const std::string header = "Vesk for Mac, support report, 2025-01-31T09:15:00Z\n"
                           "Nothing secret is in this file: keys, tokens, passwords and codes "
                           "were taken out.\n";

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::string anthropicKey = "sk-ant-api03-" + repeated("Ab9_-", 18);
const std::string openAIKey = "sk-proj-" + repeated("Zx8_-q", 16);
const std::string githubToken = "ghp_" + repeated("a1B2c3", 6);

TEST(SupportReport, ScrubRulesOneByOneAndInOrder) {
    struct Case {
        std::string text;
        std::string scrubbed;
    };
    const Case cases[] = {
        // 1: Anthropic, before the OpenAI rule can see the key; short ones are no key.
        {"key " + anthropicKey + " end", "key sk-ant-[removed] end"},
        {"sk-ant-abcdefgh", "sk-ant-[removed]"},
        {"sk-ant-abcdefg", "sk-ant-abcdefg"},
        // 2: OpenAI, with and without the project marker.
        {"OPENAI " + openAIKey, "OPENAI sk-[removed]"},
        {"sk-0123456789abcdef", "sk-[removed]"},
        {"sk-0123456789abcde", "sk-0123456789abcde"},
        // 3 and 4: GitHub.
        {githubToken + " gho_0123456789abcdef ghu_0123456789abcdef ghs_0123456789abcdef "
                       "ghr_0123456789abcdef ghx_0123456789abcdef",
         "[GitHub token removed] [GitHub token removed] [GitHub token removed] [GitHub token "
         "removed] [GitHub token removed] ghx_0123456789abcdef"},
        {"github_pat_11ABCDE0123456789_abcdefXYZ", "[GitHub token removed]"},
        // 5 and 6: xAI and Google.
        {"xai-0123456789abcdefXYZ", "xai-[removed]"},
        {"AIzaSyA-0123456789abcdef_XYZ", "[Google key removed]"},
        // 7: any Authorization credential; 8 does not see it again.
        {"Authorization: Bearer abc.def", "Authorization: Bearer [removed]"},
        {"authorization:basic dXNlcjpwYXNz=", "authorization:basic [removed]"},
        {"AUTHORIZATION:  Bearer 0123456789abcdef0123456789", "AUTHORIZATION:  Bearer [removed]"},
        // 8: a long Basic or Bearer credential anywhere; a short one stays.
        {"curl -H 'X: bearer 0123456789abcdefXY'", "curl -H 'X: bearer [removed]'"},
        {"Bearer abc", "Bearer abc"},
        // 9: the name and separator stay, white space around the separator goes, and only the
        // value's first word is taken.
        {"POSTGRES_PASSWORD = hunter2 more", "POSTGRES_PASSWORD=[removed] more"},
        {"VESK_INSTALL_CODE=abc-123", "VESK_INSTALL_CODE=[removed]"},
        {"db_pass: x y", "db_pass:[removed] y"},
        {"anthropic_api_key=123", "anthropic_api_key=[removed]"},
        {"VESK_PORT=8420", "VESK_PORT=8420"},
        // 10: query secrets.
        {"http://127.0.0.1:8420/setup?code=abc123&next=/x",
         "http://127.0.0.1:8420/setup?code=[removed]&next=/x"},
        {"'https://a.invalid/?x=1&code=c0de\"' ?KEY=k&pass=p",
         "'https://a.invalid/?x=1&code=[removed]\"' ?KEY=[removed]&pass=[removed]"},
        // 11: the Postgres password only.
        {"postgresql://vesk:s3cr:et@postgres:5432/vesk",
         "postgresql://vesk:[removed]@postgres:5432/vesk"},
        {"POSTGRES://admin:pw@db", "POSTGRES://admin:[removed]@db"},
        // Two rules on one text: the key's own rule first, then the setting's.
        {"OPENAI_API_KEY=" + openAIKey, "OPENAI_API_KEY=[removed]"},
        {"Nothing here: health=ok", "Nothing here: health=ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SupportReport::scrub(c.text), c.scrubbed);
    }
}

TEST(SupportReport, ScrubJsonSecretsAndPrivateKeys) {
    struct Case {
        std::string text;
        std::string scrubbed;
    };
    const Case cases[] = {
        {R"({"password": "hunter 2", "api_key":"abc", "anthropicKey" : "x\"y", "github_token": 12345, "name": "Ada", "keys": {"a": "ok"}})",
         R"({"password": "[removed]", "api_key":"[removed]", "anthropicKey" : "[removed]", "github_token": "[removed]", "name": "Ada", "keys": {"a": "ok"}})"},
        {R"({"SECRET_value": "", "install_code": "c0de", "passwd": "p"})",
         R"({"SECRET_value": "[removed]", "install_code": "[removed]", "passwd": "[removed]"})"},
        {"before\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nAAAA==\n"
         "-----END OPENSSH PRIVATE KEY-----\nafter",
         "before\n[private key removed]\nafter"},
        {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nand the text was cut",
         "[private key removed]"},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SupportReport::scrub(c.text), c.scrubbed);
    }
}

// A long text full of secrets is scrubbed to the end within the time limit, and long runs that a
// pattern takes whole (one JSON value, one word, one key block) do not exhaust the matcher.
TEST(SupportReport, ScrubsSixtyThousandCharactersFullOfSecrets) {
    const std::string chunk = "line " + anthropicKey + " " + openAIKey + " " + githubToken +
                              " POSTGRES_PASSWORD=pw0123 Authorization: Bearer tok0123456789 "
                              "{\"token\": \"jt0123\"} ?code=fc0123 postgres://u:pg0123@db\n";
    std::string text;
    size_t secrets = 0;
    while (text.size() < 60000) {
        text += chunk;
        ++secrets;
    }
    const std::string scrubbed = SupportReport::scrub(text);
    ASSERT_NE(scrubbed, SupportReport::leftOut);
    for (const std::string& secret :
         {anthropicKey, openAIKey, githubToken, std::string("pw0123"), std::string("tok0123456789"),
          std::string("jt0123"), std::string("fc0123"), std::string("pg0123")}) {
        EXPECT_EQ(scrubbed.find(secret), std::string::npos) << secret;
    }
    size_t removed = 0;
    for (size_t at = 0; (at = scrubbed.find("removed]", at)) != std::string::npos; ++at) {
        ++removed;
    }
    EXPECT_EQ(removed, secrets * 8);

    const std::string runs[] = {
        "{\"password\": \"" + std::string(60000, 'x') + "\"}",
        "TOKEN=" + std::string(60000, 'y'),
        "-----BEGIN RSA PRIVATE KEY-----\n" + repeated("MIIEowIBAAKCAQEA\n", 3600) +
            "-----END RSA PRIVATE KEY-----",
        "bearer " + std::string(60000, 'z'),
        std::string(60000, 'A') + " Authorization:",
    };
    for (const std::string& run : runs) {
        const std::string out = SupportReport::scrub(run);
        EXPECT_NE(out, SupportReport::leftOut) << run.substr(0, 40);
        EXPECT_LT(out.size(), 60100u);
    }
}

// A text on which a rule runs out of time may hide a secret in the part not searched: none of it
// goes into the report.
TEST(SupportReport, TextThatCannotBeSearchedInTimeIsLeftOut) {
    const std::string longName = repeated("_KEY", 15000) + " PASSWORD=hunter2";
    EXPECT_EQ(SupportReport::scrub(longName), SupportReport::leftOut);
    EXPECT_EQ(SupportReport::make({Section("Log", longName)}, reportTime, 100),
              header + "\n== Log\n" + std::string(SupportReport::leftOut) + "\n");
}

// Every secret this system handles, written into logs the way it reaches them, is gone from the
// made report.
TEST(SupportReport, ReportHoldsNoneOfTheSystemsSecrets) {
    TempHome home;
    const Paths paths = home.paths();
    StackFiles::install("{\"services\":{}}", paths, 8420);
    StackFiles::setInstallCode("INST-7c2f9a41-k9", paths);
    const std::string databasePassword = *StackFiles::databasePassword(paths);
    const std::string installCode = *StackFiles::installCode(paths);
    const std::string firstRunCode = "Fr7-" + repeated("q8Zw", 8);
    const std::string fineGrained = "github_pat_11AAAAAAA0" + repeated("x_9", 20);
    const std::string xaiKey = "xai-" + repeated("Q7w", 20);
    const std::string googleKey = "AIza" + repeated("r4-_", 9);
    const std::string oauthToken = "sk-ant-oat01-" + repeated("mN3", 30);

    const std::string appLog =
        "2025-01-31T09:14:00Z Opened " + *FirstRun::setupPage(8420, firstRunCode, "/you") + "\n" +
        "2025-01-31T09:14:01Z setup: POST /api/setup/keys Authorization: Bearer " + firstRunCode +
        "\n2025-01-31T09:14:02Z setup: sent {\"provider\": \"anthropic\", \"api_key\": \"" +
        anthropicKey + "\"}\n2025-01-31T09:14:03Z setup: sent {\"provider\":\"openai\",\"key\":\"" +
        openAIKey +
        "\"}\n2025-01-31T09:14:04Z Opened vesk-for-mac://install-code?code=" + installCode +
        "\n2025-01-31T09:14:05Z registry: docker login refused the token " + githubToken + " (" +
        fineGrained + ")\n";
    const std::string daemonLog =
        "2025-01-31T09:15:00Z watch: stack.env holds\n" + readText(paths.stackEnv()) +
        "2025-01-31T09:15:01Z keys: XAI_API_KEY=" + xaiKey + " GOOGLE_API_KEY: " + googleKey + "\n";
    const std::string containerLogs =
        "vesk-core-1 | 2025-01-31T09:15:02.5Z DATABASE_URL=postgres://vesk:" + databasePassword +
        "@postgres:5432/vesk\n"
        "vesk-worker-1 | 2025-01-31T09:15:03Z claude: CLAUDE_CODE_OAUTH_TOKEN=" +
        oauthToken +
        "\nvesk-core-1 | 2025-01-31T09:15:04Z First run: open http://127.0.0.1:8420/setup?code=" +
        firstRunCode + "\nvesk-postgres-1 | password=" + databasePassword + " user=vesk\n";

    const std::string report = SupportReport::make(
        {Section("The app's log", appLog), Section("The daemon's log", daemonLog),
         Section("Vesk's containers' logs, the last 150 lines of each", containerLogs)},
        reportTime, SupportReport::sectionLimit);
    for (const std::string& secret :
         {databasePassword, installCode, firstRunCode, githubToken, fineGrained, anthropicKey,
          openAIKey, xaiKey, googleKey, oauthToken}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret << "\n" << report;
    }
    // What support needs is still there.
    EXPECT_NE(report.find("DATABASE_URL=postgres://vesk:[removed]@postgres:5432/vesk"),
              std::string::npos);
    EXPECT_NE(report.find("VESK_PORT=8420"), std::string::npos);
}

TEST(SupportReport, LayoutHeaderSectionsAndNothing) {
    EXPECT_EQ(SupportReport::make({}, reportTime, 10), header);
    EXPECT_EQ(SupportReport::make({Section("Empty", ""), Section("Blank", " \n\t\r\n\u2028"),
                                   Section("Words sk-ant-0123456789", "  \n one\ntwo  \n\n")},
                                  reportTime, 100),
              header + "\n== Empty\n(nothing)\n\n== Blank\n(nothing)\n\n"
                       "== Words sk-ant-0123456789\none\ntwo\n");
}

TEST(SupportReport, LimitCountsCharactersOfTheScrubbedText) {
    // Ten characters of which some take several bytes; one is a flag of two code points.
    const std::string ten = "aé✓b🇵🇹cdef\u00e4";
    ASSERT_EQ(Text::characterCount(ten), 10u);
    EXPECT_EQ(SupportReport::make({Section("T", ten)}, reportTime, 10),
              header + "\n== T\n" + ten + "\n");
    EXPECT_EQ(SupportReport::make({Section("T", "x" + ten)}, reportTime, 10),
              header + "\n== T\n... (only the last 10 characters)\n" + ten + "\n");

    // A key at the end is removed before the cut, so no part of it comes back in the tail.
    const std::string cut = SupportReport::make(
        {Section("T", std::string(50, 'x') + " " + anthropicKey)}, reportTime, 30);
    EXPECT_EQ(cut,
              header +
                  "\n== T\n... (only the last 30 characters)\nxxxxxxxxxxxxx sk-ant-[removed]\n");
}

TEST(SupportReport, DatesAreUtcWhateverTheTimeZone) {
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    ::tzset();
    const std::string report = SupportReport::make({}, reportTime, 10);
    const auto name = SupportReport::file(Paths("/Users/ada"), reportTime);
    if (before) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(report, header);
    EXPECT_EQ(name, "/Users/ada/Library/Logs/Vesk/Vesk support report 20250131-091500.txt");
}

TEST(SupportReport, WrittenOwnerOnlyIntoTheLogsFolder) {
    TempHome home;
    const auto written = SupportReport::write(home.paths(), reportTime, "report text\n");
    EXPECT_EQ(written, SupportReport::file(home.paths(), reportTime));
    EXPECT_EQ(readText(written), "report text\n");
    EXPECT_EQ(modeOf(written), 0600u);
    EXPECT_EQ(modeOf(home.paths().logs()), 0700u);
}

TEST(SupportReport, Commands) {
    TempHome home;
    const auto commands = SupportReport::commands(home.paths());
    ASSERT_EQ(commands.size(), 3u);
    const std::string stackFile = home.paths().stackFile().string();
    const std::string envFile = home.paths().stackEnv().string();
    auto quoted = [](const std::string& path) {
        return path.find(' ') == std::string::npos ? path : "'" + path + "'";
    };
    EXPECT_EQ(commands[0].first, "The Linux machine");
    EXPECT_EQ(commands[0].second.description(), "colima status --json --profile vesk");
    EXPECT_EQ(commands[1].first, "Vesk's containers");
    EXPECT_EQ(commands[1].second.description(), "docker compose --file " + quoted(stackFile) +
                                                    " --env-file " + quoted(envFile) +
                                                    " --project-name vesk ps --all");
    EXPECT_EQ(commands[2].first, "Vesk's containers' logs, the last 150 lines of each");
    EXPECT_EQ(commands[2].second.description(),
              "docker compose --file " + quoted(stackFile) + " --env-file " + quoted(envFile) +
                  " --project-name vesk logs --no-color --timestamps --tail 150");
    for (const auto& [title, command] : commands) {
        EXPECT_EQ(command.timeout, 30) << title;
        EXPECT_EQ(command.environment, home.paths().toolEnvironment()) << title;
    }
}

} // namespace
} // namespace vesk
