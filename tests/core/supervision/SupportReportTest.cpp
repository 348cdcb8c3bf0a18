#include "core/supervision/SupportReport.h"

#include "core/foundation/Base64.h"
#include "core/foundation/Files.h"
#include "core/foundation/Http.h"
#include "core/foundation/Json.h"
#include "core/foundation/Text.h"
#include "core/setup/FirstRun.h"
#include "core/stack/StackFiles.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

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
    const std::string body = repeated("lQVYBGePq2kBEADx", 4);
    const std::string googleLike = "AIzaSyB7cD9eF1gH3iJ5kL7mN9pQ1r";
    const std::string pgpPublic = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBGePq2kBEADx" +
                                  body + "\n=pUb1\n-----END PGP PUBLIC KEY BLOCK-----";
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIB" + body +
                                    "\n-----END CERTIFICATE-----\n-----BEGIN PUBLIC KEY-----\n" +
                                    body + "\n-----END PUBLIC KEY-----";
    const std::string ssh2Public =
        "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"rsa-key-20250131\"\nAAAAB3NzaC1yc2E" + body +
        "\n---- END SSH2 PUBLIC KEY ----";
    // A container's log records as the engine stores them.
    const std::string otherRecord =
        R"({"log":"GET /health 200\n","stream":"stdout","time":"2026-12-18T05:31:12.1Z"})";
    const std::string recordEnd = R"(","stream":"stdout","time":"2026-12-18T05:31:12.2Z"})";
    const Case cases[] = {
        {R"({"password": "hunter 2", "api_key":"abc", "anthropicKey" : "x\"y", "github_token": 12345, "name": "Ada", "keys": {"a": "ok"}})",
         R"({"password": "[removed]", "api_key":"[removed]", "anthropicKey" : "[removed]", "github_token": "[removed]", "name": "Ada", "keys": {"a": "ok"}})"},
        {R"({"SECRET_value": "", "install_code": "c0de", "passwd": "p"})",
         R"({"SECRET_value": "[removed]", "install_code": "[removed]", "passwd": "[removed]"})"},
        {"before\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nAAAA==\n"
         "-----END OPENSSH PRIVATE KEY-----\nafter",
         "before\n[private key removed]\nafter"},
        // A key whose end line never came: its body goes, and the words after it stay.
        {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nand the text was cut",
         "[private key removed]\nand the text was cut"},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
        // The other armours of private keys, with their headers, PGP's blank line and checksum;
        // public keys and certificates of every armour stay.
        {pgpPublic +
             "\n-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: 2.4.5\nComment: the signing "
             "key\n\n" +
             body + "\n" + body + "\nAAAA\n=Xa3b\n-----END PGP PRIVATE KEY BLOCK-----\n" +
             certificate,
         pgpPublic + "\n[private key removed]\n" + certificate},
        {"-----BEGIN PGP SECRET KEY BLOCK-----\n\n" + body +
             "\n=Xa3b\n-----END PGP SECRET KEY BLOCK-----\nafter",
         "[private key removed]\nafter"},
        {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"rsa-key-20250131\"\n" + body +
             "\n" + body + "\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\n" + ssh2Public,
         "[private key removed]\n" + ssh2Public},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + body + "\nand the text was cut",
         "[private key removed]\n\nand the text was cut"},
        {"x ---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n" + body, "x [private key removed]"},
        // A certificate or public key that another service prints between a key's lines ends
        // nothing: the key goes up to its own end line, and the lines after it stay.
        {"-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n" + certificate + "\n" + body +
             "\n-----END RSA PRIVATE KEY-----\nafter\n" + pgpPublic,
         "[private key removed]\nafter\n" + pgpPublic},
        {"vesk-worker-1  | ---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nvesk-worker-1  | " + body +
             "\nvesk-core-1    | ---- BEGIN SSH2 PUBLIC KEY ----\nvesk-core-1    | " + body +
             "\nvesk-core-1    | ---- END SSH2 PUBLIC KEY ----\nvesk-worker-1  | " + body +
             "\nvesk-worker-1  | ---- END SSH2 ENCRYPTED PRIVATE KEY ----\nvesk-core-1    | GET "
             "/health 200",
         "vesk-worker-1  | [private key removed]\nvesk-core-1    | GET /health 200"},
        // A key logged a line per record, the logger's prefix glued to every line, with a body
        // line that holds what looks like a Google key.
        {"INFO:root:-----BEGIN RSA PRIVATE KEY-----\nINFO:root:" + body + "\nINFO:root:" +
             googleLike + body + "\nINFO:root:-----END RSA PRIVATE KEY-----\nINFO:root:done",
         "INFO:root:[private key removed]\nINFO:root:done"},
        // The second part of a record that the engine split, its first (with the begin line)
        // gone with the log's start, below other services' records: the body before the end line
        // on its own line goes, though no line above was a body's.
        {otherRecord + "\n{\"log\":\"" + body + "\\n" + body +
             "\\nAbc==\\n-----END RSA PRIVATE KEY-----\\n" + recordEnd + "\n" + otherRecord,
         otherRecord + "\n[private key removed]\\n" + recordEnd + "\n" + otherRecord},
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

// A line's prefix as the report's command prints a service's log (--no-color --timestamps): the
// name padded as docker compose pads it, and the line's own time, which differs from line to line.
std::string composePrefix(const std::string& service, size_t line) {
    return service + std::string(service.size() < 10 ? 10 - service.size() : 0, ' ') +
           "| 2026-12-18T05:31:12." + std::to_string(123456789 + line * 1000) + "Z ";
}

// Secrets the system does not know, printed the ways programs print them.
TEST(SupportReport, ScrubsTheWaysProgramsPrintSecrets) {
    struct Case {
        std::string text;
        std::string scrubbed;
    };
    const std::string keyLine = repeated("MIIEvQIBADANBgkq", 4);
    // Thirty lines of another service, each ending as a short body line may (in a letter or a
    // digit).
    std::string coreLog;
    for (size_t line = 0; line < 30; ++line) {
        coreLog += composePrefix("core-1", line) + "GET /api/items/" + std::to_string(line) +
                   (line % 2 ? " status=200\n" : " took 12ms\n");
    }
    // A key another service prints at one instant: its lines share their time.
    const std::string dbPrefix = composePrefix("db-1", 30);
    // `stopped` begins a key and stops; `cut`, named alike but for a digit, prints the end of a
    // key whose begin line went with the log's start, their lines interleaved.
    auto twins = [&](const std::string& stopped, const std::string& cut) {
        return Case{composePrefix(cut, 0) + keyLine + "\n" + composePrefix(stopped, 1) +
                        "-----BEGIN RSA PRIVATE KEY-----\n" + composePrefix(cut, 2) + keyLine +
                        "\n" + composePrefix(stopped, 3) + keyLine + "\n" + composePrefix(cut, 4) +
                        "QUFB==\n" + composePrefix(cut, 5) + "-----END RSA PRIVATE KEY-----\n" +
                        composePrefix(stopped, 6) + keyLine + "\n" + composePrefix("core-1", 7) +
                        "GET /health 200\n" + composePrefix(stopped, 8) + keyLine + "\n" +
                        composePrefix("core-1", 9) + "the log goes on",
                    composePrefix(stopped, 1) + "[private key removed]\n[private key removed]\n" +
                        composePrefix("core-1", 7) + "GET /health 200\n" +
                        composePrefix("core-1", 9) + "the log goes on"};
    };
    const Case cases[] = {
        // A JSON document logged as a string inside another one, once and twice.
        {R"({"log":"{\"password\":\"hunter 2\",\"user\":\"ada\"}"})",
         R"({"log":"{\"password\":\"[removed]\",\"user\":\"ada\"}"})"},
        {R"({"m":"{\"in\":\"{\\\"token\\\":\\\"t0k3n\\\"}\"}"})",
         R"({"m":"{\"in\":\"{\\\"token\\\":\\\"[removed]\\\"}\"}"})"},
        // Other languages' literals.
        {"{'password': 'hunter 2', 'user': 'ada'}", "{'password': '[removed]', 'user': 'ada'}"},
        {R"(connect(user="ada", password="hunter 2"))",
         R"(connect(user="ada", password="[removed]"))"},
        {R"({:api_key => "abc def"})", R"({:api_key => "[removed]"})"},
        {"$db_password = 'x y';", "$db_password = '[removed]';"},
        {R"(Config{User:"ada", Password:"it\"s 2"})", R"(Config{User:"ada", Password:"[removed]"})"},
        {R"(secret=b'\x00ab')", "secret=b'[removed]'"},
        // A quoted name with an unquoted value; an empty one stays.
        {R"("password": hunter2, "user": ada, "token": null)",
         R"("password": [removed], "user": ada, "token": null)"},
        {"'token'=abc123 next", "'token'=[removed] next"},
        {R"({"POSTGRES_PASSWORD": 9f3c2a7be41d, "n": 5})", R"({"POSTGRES_PASSWORD": [removed], "n": 5})"},
        // A value cut at the end of its line ends there: it never takes the next line's quote
        // for its own, and no rule runs from a name on one line into the next.
        {"{\"password\": \"hunter2 and the line was cut\n{\"api_key\": \"Zk2Xq9Lm\"}",
         "{\"password\": \"[removed]\"\n{\"api_key\": \"[removed]\"}"},
        {"password='hunter2 cut\nuser='ada'", "password='[removed]'\nuser='ada'"},
        {"DB_PASSWORD=\nnext line\ntoken:\n\"kept\" Bearer\n0123456789abcdefXY",
         "DB_PASSWORD=\nnext line\ntoken:\n\"kept\" Bearer\n0123456789abcdefXY"},
        // The usual names of a secret query parameter; others stay.
        {"https://api.invalid/v1?apikey=a1&page=2 ?apiKey=a2&x ?api_key=a3 &access_token=a4 "
         "&token=a5 &key=a6&x &secret=a7 &sig=a8&x &signature=a9&x &password=b1 "
         "&client_secret=b2 &X-Amz-Signature=b3&monkey=m&keyboard=k",
         "https://api.invalid/v1?apikey=[removed]&page=2 ?apiKey=[removed]&x ?api_key=[removed] "
         "&access_token=[removed] &token=[removed] &key=[removed]&x &secret=[removed] "
         "&sig=[removed]&x &signature=[removed]&x &password=[removed] "
         "&client_secret=[removed] &X-Amz-Signature=[removed]&monkey=m&keyboard=k"},
        // Database addresses with a driver, and the credentials of any address.
        {"postgresql+psycopg://vesk:pw0rd@db:5432/vesk",
         "postgresql+psycopg://vesk:[removed]@db:5432/vesk"},
        {"mysql+pymysql://root:my/pw@h redis://:r3dis@cache:6379",
         "mysql+pymysql://root:[removed]@h redis://:[removed]@cache:6379"},
        {"HTTPS_PROXY=http://proxy-user:pr0xy@proxy:3128 socks5://u:s0cks@10.0.0.1:1080",
         "HTTPS_PROXY=http://proxy-user:[removed]@proxy:3128 socks5://u:[removed]@10.0.0.1:1080"},
        {"http://host:8080/path?email=a@b.org", "http://host:8080/path?email=a@b.org"},
        // A secret query parameter of an address percent-encoded inside another address.
        {"https://a.invalid/login?next=%2Fsetup%3Fcode%3Dabc123%26x%3D1",
         "https://a.invalid/login?next=%2Fsetup%3Fcode%3D[removed]%26x%3D1"},
        {"?r=https%253A%252F%252Fb%252F%253Ftoken%253Dt0k%2526y",
         "?r=https%253A%252F%252Fb%252F%253Ftoken%253D[removed]%2526y"},
        // A Docker client configuration, also escaped inside a log line.
        {R"({"auths": {"ghcr.io": {"auth": "YWRhOmdocF94eHg="}}})",
         R"({"auths": {"ghcr.io": {"auth": "[removed]"}}})"},
        {R"({"msg":"{\"auth\":\"YWRhOmdocF94eHg=\"}"})", R"({"msg":"{\"auth\":\"[removed]\"}"})"},
        // A Basic credential as a member, and as a header value list.
        {R"({"Authorization": "Basic YWRhOnB3"})", R"({"Authorization": "Basic [removed]"})"},
        {R"({"basic": "YWRhOnB3"})", R"({"basic": "[removed]"})"},
        {"map[Authorization:[Basic YWRhOnB3]]", "map[Authorization:[Basic [removed]]]"},
        // The body of a private key whose first lines a cut took away, with and without the
        // prefixes of a container's log; a key's end line alone, or after ordinary text, stays.
        {"vBADANBgkqhkiG9w0B\n" + keyLine + "\n" + keyLine + "\nAAAA==\n-----END PRIVATE KEY-----\n"
                                                           "after",
         "[private key removed]\nafter"},
        {"before\nvesk-core-1 | 2025-01-31T09:15:02Z " + keyLine +
             "\nvesk-core-1 | 2025-01-31T09:15:02Z QUFB\nvesk-core-1 | 2025-01-31T09:15:02Z "
             "-----END RSA PRIVATE KEY-----\nafter",
         "before\n[private key removed]\nafter"},
        {"the key follows:\n-----END PRIVATE KEY-----", "the key follows:\n-----END PRIVATE KEY-----"},
        // Another service's lines between the body's lines, as docker compose logs interleaves
        // them: the body goes, whatever stands between its lines, from the cut (here inside a
        // prefix) to the end line; a line that cannot be a body's stays.
        {"er-1  | " + keyLine + "\nvesk-worker-1  | " + keyLine +
             "\nvesk-core-1    | GET /health 200\nvesk-worker-1  | " + keyLine +
             "\nvesk-core-1    | GET /api/items status=200 took=1.5ms\nvesk-worker-1  | " +
             keyLine +
             "\nvesk-worker-1  | QUFB\nvesk-worker-1  | -----END RSA PRIVATE KEY-----\nafter",
         "vesk-core-1    | GET /health 200\nvesk-core-1    | GET /api/items status=200 "
         "took=1.5ms\n[private key removed]\nafter"},
        {"kqhkiG9w0B\n" + keyLine + "\nGET /health 200\n" + keyLine + "\nready, took 2.5s\n" +
             keyLine + "\nAAAA==\n-----END PRIVATE KEY-----\nafter",
         "GET /health 200\nready, took 2.5s\n[private key removed]\nafter"},
        // A short line may be the body's last one when only short lines stand between it and the
        // end line; a line whose last word is long base64 may be any of the body's lines.
        {keyLine + "\nAAAA==\nGET /health 200\n-----END PRIVATE KEY-----", "[private key removed]"},
        {keyLine + "\nok 1\nid " + keyLine.substr(0, 20) + "\n" + keyLine +
             "\n-----END PRIVATE KEY-----",
         "ok 1\n[private key removed]"},
        // With no long body line left above a cut key's end line (the log's start fell on the end
        // line, or on the body's short last line, or the body lay between another service's key
        // lines), nothing shows how far up the body went: other services' lines stay, however
        // they end, and so does an end line that takes nothing.
        {coreLog + composePrefix("worker-2", 30) + "-----END RSA PRIVATE KEY-----\n" +
             composePrefix("core-1", 31) + "done",
         coreLog + composePrefix("worker-2", 30) + "-----END RSA PRIVATE KEY-----\n" +
             composePrefix("core-1", 31) + "done"},
        {coreLog + composePrefix("worker-2", 30) + "QUFB==\n" + composePrefix("worker-2", 31) +
             "-----END RSA PRIVATE KEY-----\n" + composePrefix("core-1", 32) + "done",
         coreLog + "[private key removed]\n" + composePrefix("core-1", 32) + "done"},
        {coreLog + dbPrefix + "-----BEGIN PRIVATE KEY-----\n" + composePrefix("worker-2", 31) +
             keyLine + "\n" + dbPrefix + keyLine + "\n" + composePrefix("worker-2", 32) +
             "QUFB==\n" + dbPrefix + "-----END PRIVATE KEY-----\n" + composePrefix("worker-2", 33) +
             "-----END RSA PRIVATE KEY-----\n" + composePrefix("core-1", 34) + "done",
         coreLog + dbPrefix + "[private key removed]\n" + composePrefix("worker-2", 33) +
             "-----END RSA PRIVATE KEY-----\n" + composePrefix("core-1", 34) + "done"},
        // Another service's whole key between the lines of one whose start was cut: neither
        // body stays, on either side of the other key.
        {keyLine + "\nvesk-db-1 | -----BEGIN PRIVATE KEY-----\nvesk-db-1 | " + keyLine +
             "\nvesk-db-1 | -----END PRIVATE KEY-----\n" + keyLine +
             "\n-----END RSA PRIVATE KEY-----\nafter",
         "vesk-db-1 | [private key removed]\n[private key removed]\nafter"},
        // A key whose end never comes (its service stopped while it printed it) beside another
        // service's whole key, or the end of a cut one, of the same kind: the whole key goes, so
        // does the cut one's body above its end line and the open one's below its begin line,
        // and the lines that cannot hold a body's piece stay.
        {"vesk-worker-1  | -----BEGIN RSA PRIVATE KEY-----\r\nvesk-db-1      | -----BEGIN RSA "
         "PRIVATE KEY-----\r\nvesk-worker-1  | " +
             keyLine + "\r\nvesk-db-1      | " + keyLine +
             "\r\nvesk-db-1      | -----END RSA PRIVATE KEY-----\r\nvesk-worker-1  | " + keyLine +
             "\r\nvesk-core-1    | GET /health 200\r\nvesk-worker-1  | " + keyLine +
             "\r\nvesk-core-1    | the log goes on",
         "vesk-worker-1  | [private key removed]\r\nvesk-db-1      | [private key removed]\r\n"
         "vesk-core-1    | GET /health 200\r\nvesk-core-1    | the log goes on"},
        {"vesk-db-1      | " + keyLine + "\nvesk-worker-1  | -----BEGIN RSA PRIVATE KEY-----\n" +
             "vesk-db-1      | " + keyLine + "\nvesk-worker-1  | " + keyLine +
             "\nvesk-db-1      | -----END RSA PRIVATE KEY-----\nvesk-worker-1  | " + keyLine +
             "\nvesk-core-1    | GET /health 200\nvesk-core-1    | the log goes on",
         "vesk-worker-1  | [private key removed]\n[private key removed]\nvesk-core-1    | GET "
         "/health 200\nvesk-core-1    | the log goes on"},
        // The same where the two are replicas of one service, or services named alike but for a
        // number, each line with its own time: an end line alike but for digits is no proof of
        // the begin line's key, and neither body stays on either side of the other's key line.
        twins("worker-1", "worker-2"),
        twins("signer-v1", "signer-v2"),
        // A program that ends its lines with lone carriage returns gets the log's prefix once,
        // before the first: the end line after one is that log line's, however bare, and no
        // proof of another log line's begin line.
        {composePrefix("worker-1", 0) + "-----BEGIN RSA PRIVATE KEY-----\n" +
             composePrefix("worker-1", 1) + keyLine + "\n" + composePrefix("worker-2", 2) +
             keyLine + "\r" + keyLine + "\rQUFB==\r-----END RSA PRIVATE KEY-----\n" +
             composePrefix("worker-1", 3) + keyLine + "\n" + composePrefix("core-1", 4) +
             "the log goes on",
         composePrefix("worker-1", 0) + "[private key removed]\n[private key removed]\n" +
             composePrefix("core-1", 4) + "the log goes on"},
        // A lone carriage return ends a line, as a line feed does: the body of a cut key, and two
        // keys printed at once, go as they do between line feeds.
        {"vBADANBgkqhkiG9w0B\r" + keyLine + "\r" + keyLine +
             "\rAAAA==\r-----END PRIVATE KEY-----\rafter",
         "[private key removed]\rafter"},
        {"vesk-worker-1 | -----BEGIN RSA PRIVATE KEY-----\rvesk-db-1 | -----BEGIN PRIVATE "
         "KEY-----\rvesk-worker-1 | " +
             keyLine + "\rvesk-db-1 | " + keyLine +
             "\rvesk-worker-1 | -----END RSA PRIVATE KEY-----\rvesk-db-1 | " + keyLine +
             "\rvesk-db-1 | -----END PRIVATE KEY-----\rafter",
         "vesk-worker-1 | [private key removed]\rafter"},
        // The ends of the other armours' private keys, with PGP's checksum line.
        {keyLine + "\n" + keyLine + "\nAAAA\n=Xa3b\n-----END PGP PRIVATE KEY BLOCK-----\nafter",
         "[private key removed]\nafter"},
        {keyLine + "\n=Xa3b\n-----END PGP SECRET KEY BLOCK-----\nafter",
         "[private key removed]\nafter"},
        {"the key:\n" + keyLine + "\n" + keyLine + "\n---- END SSH2 ENCRYPTED PRIVATE KEY ----",
         "the key:\n[private key removed]"},
        {"-----END PGP PUBLIC KEY BLOCK-----\n---- END SSH2 PUBLIC KEY ----",
         "-----END PGP PUBLIC KEY BLOCK-----\n---- END SSH2 PUBLIC KEY ----"},
        // A prefix glued to every body line with no blank (as Python's logging writes a record),
        // or something glued after it (a JSON log's escaped line break): the body goes, and the
        // lines of other services with such a prefix stay.
        {"INFO:root:" + keyLine + "\nWARNING:vesk.api:GET /health 200\nINFO:root:" + keyLine +
             "\nWARNING:vesk.api:slow request took=1.5ms\nINFO:root:" + keyLine +
             "\nINFO:root:AAAA==\nINFO:root:-----END RSA PRIVATE KEY-----\nafter",
         "WARNING:vesk.api:GET /health 200\nWARNING:vesk.api:slow request took=1.5ms\n"
         "[private key removed]\nafter"},
        {"{\"log\":\"" + keyLine + "\\n\"}\n{\"log\":\"" + keyLine +
             "\\n\"}\n{\"log\":\"-----END PRIVATE KEY-----\\n\"}",
         "[private key removed]\\n\"}"},
        // A body line that holds what looks like a Google key goes whole: no rule for a token
        // rewrites a body line before the key's rule sees it.
        {keyLine.substr(0, 20) + "AIzaSyB7cD9eF1gH3iJ5kL7mN9pQ1r" + keyLine.substr(0, 14) + "\n" +
             keyLine + "\n-----END PRIVATE KEY-----",
         "[private key removed]"},
        // End lines too short to be a key's, at the very start of the text.
        {"-----END -----", "-----END -----"},
        {"-----END X-----\nAAAA", "-----END X-----\nAAAA"},
        {"-----END XY-----", "-----END XY-----"},
        {" -----END -----", " -----END -----"},
        {"|-----END X-----", "|-----END X-----"},
        {"\n-----END XY-----", "\n-----END XY-----"},
        {"  -----END -----", "  -----END -----"},
        {"a\n-----END X-----", "a\n-----END X-----"},
        {"ab-----END XY-----", "ab-----END XY-----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SupportReport::scrub(c.text), c.scrubbed);
    }
}

// Every secret the system stores, planted in each way a log can spell it and in the pieces a cut
// leaves, is gone from the written file: no 8 characters in a row of any of them remain.
TEST(SupportReport, KnownSecretsLeaveNoPieceInTheReportFile) {
    TempHome home;
    const Paths paths = home.paths();
    const std::string databasePassword = "Zq8/+x\"y\\w%&=Lm3Kd \u00e99";
    const std::string installCode = "INST-7c2f9a41-k9Xw";
    const std::string serviceToken = "st-4Hq9vB2nR7yTx";
    Files::makeFolders(paths.stack(), 0700);
    Files::writeAtomically(paths.stackEnv(),
                           "POSTGRES_PASSWORD=" + databasePassword +
                               "\nVESK_PORT=8420\nVESK_INSTALL_CODE=" + installCode +
                               "\nMY_SERVICE_TOKEN=" + serviceToken + "\n",
                           0600);
    const std::string registryToken = "rgT0k-9xQ2mL7pZ4vB8n";
    const std::string storedAuth = Base64::encode("ada:" + registryToken);
    const std::string identityToken = "idt-8s7d6f5g4h3j2k1l";
    Files::makeFolders(paths.dockerConfig(), 0700);
    Files::writeAtomically(paths.dockerConfig() / "config.json",
                           json{{"auths",
                                 {{"ghcr.io", {{"auth", storedAuth}}},
                                  {"registry.invalid", {{"identitytoken", identityToken}}}}}}
                               .dump(),
                           0600);
    const std::string firstRunCode = "Fr7kQ2x9LmZp4Vb8";
    KnownSecrets known = KnownSecrets::read(paths);
    known.add(firstRunCode);
    const std::vector<std::string> secrets{databasePassword, installCode, serviceToken,
                                           registryToken,    storedAuth,  identityToken,
                                           firstRunCode};
    ASSERT_EQ(known.size(), secrets.size());

    auto escaped = [](const std::string& text) {
        const std::string quoted = json(text).dump();
        return quoted.substr(1, quoted.size() - 2);
    };
    // As encoders that keep to ASCII write it, and as one that keeps it safe inside HTML.
    auto asciiEscaped = [](const std::string& text) {
        const std::string quoted = json(text).dump(-1, ' ', true);
        return quoted.substr(1, quoted.size() - 2);
    };
    auto htmlEscaped = [&](const std::string& text) {
        std::string out;
        for (const char c : asciiEscaped(text)) {
            out += c == '&' ? "\\u0026" : c == '<' ? "\\u003C" : std::string(1, c);
        }
        return out;
    };
    std::vector<Section> sections;
    for (const std::string& secret : secrets) {
        const std::string spellings[] = {
            secret,
            Base64::encode(secret),
            Base64::encode("ada:" + secret),
            Base64::encode("x:" + secret),
            percentEncode(secret),
            "https://a.invalid/?next=" + percentEncode("https://b.invalid/?v=" + secret),
            json{{"log", json{{"v", secret}}.dump()}}.dump(),
            // Capitals, as a rule that writes a name in upper case leaves them.
            "the capability " + Text::upper(secret),
            Text::lower(secret),
            "{\"v\":\"" + asciiEscaped(secret) + "\"}",
            "{\"v\":\"" + htmlEscaped(secret) + "\"}",
        };
        for (const std::string& spelled : spellings) {
            sections.emplace_back("Log", "worker | the value " + spelled + " was read\n");
        }
        // What cuts leave at a section's start and end.
        sections.emplace_back("Cut", secret.substr(secret.size() - 8) + " was read\nlast " +
                                         secret.substr(0, 8));
        sections.emplace_back("Cut", escaped(secret).substr(3) + " was read");
    }
    sections.emplace_back("Words", "Vesk runs the free install");
    const auto file = SupportReport::write(
        paths, reportTime, SupportReport::make(sections, reportTime, 1000, known));
    const std::string report = readText(file);

    // No piece in any case.
    const std::string lowered = Text::lowerAscii(report);
    for (const std::string& secret : secrets) {
        for (const std::string& spelling :
             {secret, Text::upper(secret), Base64::encode(secret), percentEncode(secret),
              escaped(secret), asciiEscaped(secret), htmlEscaped(secret)}) {
            for (size_t at = 0; at + 8 <= spelling.size(); ++at) {
                EXPECT_EQ(lowered.find(Text::lowerAscii(spelling.substr(at, 8))), std::string::npos)
                    << spelling.substr(at, 8) << "\n"
                    << report;
            }
        }
    }
    // The words around them stay.
    EXPECT_NE(report.find("worker | the value [removed] was read"), std::string::npos);
    EXPECT_NE(report.find("Vesk runs the free install"), std::string::npos);
}

// A long log is cut before it is searched: its end is kept whole, and a secret that a cut runs
// through is found whole or goes with the margin.
TEST(SupportReport, LongLogsKeepTheirEnd) {
    std::string log;
    for (int i = 0; log.size() < 1000000; ++i) {
        log += "vesk-core-1  | 2025-01-31T09:15:02Z INFO request " + std::to_string(i) +
               " GET /api/items?page=2 status=200 took=12ms\n";
    }
    const std::string tail = Text::lastCharacters(Text::trim(log), SupportReport::sectionLimit);
    EXPECT_EQ(SupportReport::make({Section("Logs", log)}, reportTime, SupportReport::sectionLimit),
              header + "\n== Logs\n... (only the last 60000 characters)\n" + tail + "\n");

    const std::string secret = "Qw3rTy9UiOp4AsDf6GhJk2LzXcVb";
    const std::string filler(SupportReport::scrubMargin + 50, 'x');
    for (const std::string& text : {
             // The last cut runs through the secret.
             filler + " TOKEN=" + secret + std::string(90, 'y'),
             // The first cut runs through it, before the name that gives it away.
             "TOKEN=" + secret + std::string(SupportReport::scrubMargin + 100 - 14, 'z'),
             // The first cut lands on an end line too short to be a key's.
             filler + "x-----END -----\n" + std::string(SupportReport::scrubMargin + 100 - 15, 'w'),
         }) {
        const std::string report = SupportReport::make({Section("Log", text)}, reportTime, 100);
        for (size_t at = 0; at + 8 <= secret.size(); ++at) {
            EXPECT_EQ(report.find(secret.substr(at, 8)), std::string::npos) << report;
        }
        EXPECT_NE(report.find("(only the last "), std::string::npos);
    }
}

// A body shaped like an 8192-bit RSA key's: 100 lines of 64 base64 characters, the same each run.
std::vector<std::string> keyBody() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> lines;
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (int line = 0; line < 100; ++line) {
        std::string text;
        for (int i = 0; i < 64; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            text += alphabet[state >> 58];
        }
        lines.push_back(text);
    }
    return lines;
}

// The body with one line that holds what looks like a Google key after its first 20 characters,
// which that key's rule would take from the middle of the line.
std::vector<std::string> withGoogleLikeKey(std::vector<std::string> body, size_t line) {
    body[line].replace(20, 30, "AIzaSy" + repeated("B7cD9e", 4));
    return body;
}

// Every 16 characters in a row of a key's body lines.
std::unordered_set<std::string_view> piecesOf(const std::vector<std::string>& body) {
    std::unordered_set<std::string_view> pieces;
    for (const std::string& line : body) {
        for (size_t at = 0; at + 16 <= line.size(); ++at) {
            pieces.insert(std::string_view(line).substr(at, 16));
        }
    }
    return pieces;
}

size_t piecesIn(std::string_view text, const std::unordered_set<std::string_view>& pieces) {
    size_t found = 0;
    for (size_t at = 0; at + 16 <= text.size(); ++at) {
        found += pieces.count(text.substr(at, 16));
    }
    return found;
}

// The prefixes of the service that prints a key and of another one, as docker compose logs
// writes them (also with --timestamps, as the report's command asks), none, and Python's logging
// in its default format, glued to the message with no blank.
struct LogPrefixes {
    std::string key;
    std::string other;
};
const LogPrefixes logPrefixes[] = {
    {"", ""},
    {"vesk-worker-1  | ", "vesk-core-1    | "},
    {"vesk-worker-1  | 2025-01-31T09:15:02.123456789Z ",
     "vesk-core-1    | 2025-01-31T09:15:02.123456789Z "},
    {"INFO:root:", "WARNING:vesk.api:"},
};

// The armours of private keys: the begin line, the lines before the body (headers, PGP's blank
// line), those after it (PGP's checksum) and the end line.
struct Armour {
    std::string begin;
    std::vector<std::string> head;
    std::vector<std::string> foot;
    std::string end;
};
const Armour pemArmour = {
    "-----BEGIN RSA PRIVATE KEY-----", {}, {}, "-----END RSA PRIVATE KEY-----"};
const Armour pgpArmour = {"-----BEGIN PGP PRIVATE KEY BLOCK-----",
                          {"Version: 2.4.5", "Comment: the signing key", ""},
                          {"=Xa3b"},
                          "-----END PGP PRIVATE KEY BLOCK-----"};
const Armour ssh2Armour = {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----",
                           {"Comment: \"rsa-key-20250131\""},
                           {},
                           "---- END SSH2 ENCRYPTED PRIVATE KEY ----"};

// A long private key that one service prints, with other services' lines between its body lines,
// and a log after it: wherever the report's cut lands in the key, no 16 characters in a row of its
// body are in the report, with or without the services' prefixes, in each armour, and with or
// without secrets after the key that the scrub shortens (which leave room for more of the cut's
// side).
TEST(SupportReport, ACutKeyLeavesNoPieceWhateverLinesStandBetweenItsLines) {
    const std::vector<std::string> body = keyBody();
    // A key that the scrub's other rules would also take in part would prove less, but for the
    // row that holds one on purpose.
    for (const std::string& line : body) {
        ASSERT_EQ(line.find("AIza"), std::string::npos);
    }
    std::vector<size_t> everyLine;
    for (size_t line = 1; line < body.size(); ++line) {
        everyLine.push_back(line);
    }
    struct Row {
        const LogPrefixes& prefix;
        const Armour& armour;
        std::vector<std::string> body;
        // In each run, the numbers of body lines after which another service's line stands.
        std::vector<std::vector<size_t>> between;
    };
    const Row rows[] = {
        {logPrefixes[0], pemArmour, body, {{20}, {60}, {90}}},
        {logPrefixes[1], pemArmour, body, {{20}, {60}, {90}}},
        {logPrefixes[2], pemArmour, body, {{20}, {60}, {90}}},
        {logPrefixes[3], pgpArmour, body, {{20}, {60}, {90}}},
        // A chatty service between every two lines, so that what the report's cut keeps of the
        // text before a body line is not all gone with the margin; one body line holds what looks
        // like a Google key.
        {logPrefixes[2], pemArmour, withGoogleLikeKey(body, 95), {everyLine}},
    };
    for (const Row& row : rows) {
        const auto pieces = piecesOf(row.body);
        const LogPrefixes& prefix = row.prefix;
        for (const std::vector<size_t>& between : row.between) {
            for (const bool shortened : {false, true}) {
                std::string before;
                for (int i = 0; i < 40; ++i) {
                    before += prefix.other + "INFO request " + std::to_string(i) +
                              " GET /api/items status=200 took=12ms\n";
                }
                std::string key = prefix.key + row.armour.begin + "\n";
                for (const std::string& line : row.armour.head) {
                    key += prefix.key + line + "\n";
                }
                size_t lineBetween = 0;
                for (size_t line = 0; line < row.body.size(); ++line) {
                    key += prefix.key + row.body[line] + "\n";
                    if (std::find(between.begin(), between.end(), line + 1) != between.end()) {
                        lineBetween = lineBetween == 0 ? key.size() : lineBetween;
                        key += prefix.other + "GET /health 200\n";
                    }
                }
                for (const std::string& line : row.armour.foot) {
                    key += prefix.key + line + "\n";
                }
                const size_t endLine = key.size();
                key += prefix.key + row.armour.end + "\n";
                // Secrets that the scrub shortens by some 5,800 characters in all.
                std::string after;
                for (int i = 0; after.size() < 10000; ++i) {
                    after += prefix.other +
                             (shortened && i < 20
                                  ? "PASSWORD=" + repeated("p+/", 70) + " key " + anthropicKey
                                  : "INFO request " + std::to_string(i) + " GET /api/items") +
                             "\n";
                }
                after += prefix.other + "the last line";
                const std::string log = before + key + after;
                ASSERT_GT(after.size(), SupportReport::scrubMargin);

                // All over the key (its begin line, prefixes, body lines, both sides of the first
                // line between, its end line), and where the filed report's cuts landed.
                std::vector<size_t> cuts = {200,
                                            1500,
                                            lineBetween - 5,
                                            lineBetween + 3,
                                            lineBetween + prefix.other.size() + 16,
                                            endLine + 4};
                for (size_t at = 0; at < key.size(); at += 1021) {
                    cuts.push_back(at);
                }
                for (const size_t at : cuts) {
                    SCOPED_TRACE(::testing::Message()
                                 << "prefix \"" << prefix.key << "\", " << row.armour.begin
                                 << ", first line between at " << between.front()
                                 << (between.size() > 1 ? " and more" : "")
                                 << (shortened ? ", shortened secrets" : "") << ", cut at " << at);
                    // The cut lands `at` characters into the key.
                    const size_t limit =
                        log.size() - SupportReport::scrubMargin - (before.size() + at);
                    const std::string report =
                        SupportReport::make({Section("Logs", log)}, reportTime, limit);
                    ASSERT_NE(report.find("the last line"), std::string::npos) << report;
                    ASSERT_EQ(piecesIn(report, pieces), 0u) << report;
                }
            }
        }
    }
}

// The report's cut runs through a begin line's prefix, or through a key printed on one line with
// its line breaks escaped: what is left of the first line may be the end of anyone's line, so no
// end line below closes a begin line there, and an end line takes the body before it on its own
// line. Wherever such a cut lands, no piece of a body is in the report, and the log after is.
TEST(SupportReport, AKeyLineTheReportsCutRunsThroughLeavesNoPiece) {
    const std::vector<std::string> body = keyBody();
    const auto pieces = piecesOf(body);
    auto compose = [](const std::string& service) {
        return [service](size_t line) { return composePrefix(service, line); };
    };
    auto plain = [](const std::string& prefix) { return [prefix](size_t) { return prefix; }; };
    struct Row {
        std::string name;
        // The prefixes of the service that prints the key and of the others.
        std::function<std::string(size_t)> key;
        std::function<std::string(size_t)> other;
        // An end line of the key's armour that another program prints below the begin line.
        std::string otherEnd;
        // How many characters of the begin line's prefix the cuts leave.
        std::vector<size_t> left;
    };
    const Row rows[] = {
        // The report's own log form: what the cut leaves ("00:11.123456789Z ") ends every
        // service's prefix.
        {"docker compose logs",
         compose("worker-1"),
         compose("core-1"),
         composePrefix("db-1", 41) + "-----END RSA PRIVATE KEY-----",
         {composePrefix("worker-1", 40).size() - 2, 17, 3, 0}},
        // A program that prints its lines bare beside one that prefixes them: a bare end line's
        // empty prefix begins whatever the cut leaves ("er:", or nothing).
        {"a bare end line",
         plain("INFO:worker:"),
         plain("INFO:api:"),
         "-----END RSA PRIVATE KEY-----",
         {10, 3, 0}},
    };
    for (const Row& row : rows) {
        std::string log;
        for (size_t line = 0; line < 40; ++line) {
            log += row.other(line) + "GET /api/items status=200 took=12ms\n";
        }
        const size_t beginLine = log.size();
        log += row.key(40) + "-----BEGIN RSA PRIVATE KEY-----\n" + row.otherEnd + "\n";
        // Longer than the margin that the report's cut drops in all, so that the end of the body
        // would reach the report.
        for (size_t line = 0; line < 200; ++line) {
            log += row.key(42 + line) + body[line % body.size()] + "\n";
        }
        // Longer than the half margin that the report drops from the cut's side.
        for (size_t line = 0; line < 250; ++line) {
            log += row.other(250 + line) + "GET /health 200\n";
        }
        log += row.other(500) + "the last line";
        const size_t dashes = log.find("-----BEGIN", beginLine);
        for (const size_t left : row.left) {
            const size_t at = dashes - left;
            SCOPED_TRACE(::testing::Message()
                         << row.name << ", cut at \"" << log.substr(at, dashes - at) << "\"");
            const std::string report = SupportReport::make(
                {Section("Logs", log)}, reportTime, log.size() - SupportReport::scrubMargin - at);
            ASSERT_EQ(piecesIn(report, pieces), 0u) << report;
            ASSERT_NE(report.find("the last line"), std::string::npos) << report;
        }
    }

    // A key of some 13,000 characters on one line, as a program logs it inside a JSON string,
    // cut anywhere in its body.
    std::string oneLine;
    for (size_t line = 0; line < 200; ++line) {
        oneLine += body[line % body.size()] + "\\n";
    }
    std::string log;
    for (size_t line = 0; line < 40; ++line) {
        log += composePrefix("core-1", line) + "GET /api/items status=200 took=12ms\n";
    }
    const size_t keyStart = log.size();
    log += composePrefix("signer-v1", 40) + R"({"key":"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n)" +
           oneLine + R"(=Xa3b\n-----END PGP PRIVATE KEY BLOCK-----\n"})" + "\n";
    const size_t keyEnd = log.size();
    for (size_t line = 0; line < 100; ++line) {
        log += composePrefix("core-1", 200 + line) + "GET /health 200\n";
    }
    log += composePrefix("core-1", 300) + "the last line";
    for (size_t at = keyStart + 200; at < keyEnd; at += 997) {
        SCOPED_TRACE(::testing::Message() << "one line, cut " << at - keyStart << " into it");
        const std::string report = SupportReport::make(
            {Section("Logs", log)}, reportTime, log.size() - SupportReport::scrubMargin - at);
        ASSERT_EQ(piecesIn(report, pieces), 0u) << report;
        ASSERT_NE(report.find("the last line"), std::string::npos) << report;
    }
}

// The scrub itself, of a key's text cut before each of its characters in turn, in each armour,
// with other services' lines between its body lines (and between its last body line and its end
// line), its lines ended by line feeds or lone carriage returns: no piece of the body is left, the
// lines that cannot be a body's stay, and so does the log after the key.
TEST(SupportReport, ScrubOfAKeyCutAnywhereLeavesNoPiece) {
    const std::vector<std::string> whole = keyBody();
    const std::vector<std::string> plain(whole.begin(), whole.begin() + 8);
    const std::vector<std::string> googleLike = withGoogleLikeKey(plain, 4);
    struct Key {
        const Armour& armour;
        const std::vector<std::string>& body;
        std::string lineEnd;
    };
    const Key keys[] = {{pemArmour, plain, "\n"},
                        {pgpArmour, plain, "\n"},
                        {ssh2Armour, plain, "\n"},
                        {pemArmour, googleLike, "\n"},
                        {pemArmour, plain, "\r"}};
    for (const Key& k : keys) {
        const auto pieces = piecesOf(k.body);
        const std::string& end = k.lineEnd;
        for (const LogPrefixes& prefix : logPrefixes) {
            std::string key = prefix.key + k.armour.begin + end;
            for (const std::string& line : k.armour.head) {
                key += prefix.key + line + end;
            }
            for (size_t line = 0; line < k.body.size(); ++line) {
                // The last body line is short, as most keys' are.
                key +=
                    prefix.key +
                    (line + 1 == k.body.size() ? k.body[line].substr(0, 12) + "==" : k.body[line]) +
                    end;
                if (line == 1 || line == 5) {
                    key += prefix.other + "GET /health 200" + end;
                }
                if (line == 3) {
                    key += prefix.other + "GET /api/items took=1.5ms" + end;
                }
            }
            for (const std::string& line : k.armour.foot) {
                key += prefix.key + line + end;
            }
            key += prefix.other + "GET /health 200" + end + prefix.key + k.armour.end + end +
                   prefix.other + "the log goes on";
            const size_t lastLine = key.rfind(end) + 1;
            const size_t keptLine = key.rfind(end, key.find("took=1.5ms")) + 1;
            for (size_t at = 0; at <= lastLine; ++at) {
                SCOPED_TRACE(::testing::Message()
                             << "prefix \"" << prefix.key << "\", " << k.armour.begin
                             << (&k.body == &plain ? "" : ", a Google-like key in the body")
                             << (end == "\n" ? "" : ", lone carriage returns") << ", cut at "
                             << at);
                const std::string scrubbed = SupportReport::scrub(key.substr(at));
                ASSERT_EQ(piecesIn(scrubbed, pieces), 0u) << scrubbed;
                ASSERT_NE(scrubbed.find(prefix.other + "the log goes on"), std::string::npos)
                    << scrubbed;
                // (A whole key goes from its begin line to its end line, with what stands
                // between.)
                if (at > prefix.key.size() && at <= keptLine) {
                    ASSERT_NE(scrubbed.find(prefix.other + "GET /api/items took=1.5ms" + end),
                              std::string::npos)
                        << scrubbed;
                }
            }
        }
    }
}

// A key whose end never comes: one service begins printing it and stops (it was stopped, or the
// log was read while it printed), while another prints a whole key of any armour that ends after
// the first began, or the end of a key whose start was cut. Wherever the first key stops, in
// each armour, with each log prefix and line end: no piece of either body is left, and the lines
// after both keys stay.
TEST(SupportReport, AKeyWhoseEndNeverComesLeavesNoPiece) {
    const std::vector<std::string> whole = keyBody();
    // The open key goes on printing after the other one's end line.
    const std::vector<std::string> openBody(whole.begin(), whole.begin() + 12);
    const std::vector<std::string> otherBody(whole.begin() + 12, whole.begin() + 16);
    auto pieces = piecesOf(openBody);
    pieces.merge(piecesOf(otherBody));
    const Armour pgpSecretArmour = {"-----BEGIN PGP SECRET KEY BLOCK-----",
                                    {""},
                                    {"=Xa3b"},
                                    "-----END PGP SECRET KEY BLOCK-----"};
    // The end of a key whose start was cut (no begin line), of a kind that none of the open keys
    // is: with no log prefix to tell two services apart, an end line of the open key's own kind
    // below its begin line is its end.
    const Armour cutArmour = {"", {}, {}, "-----END OPENSSH PRIVATE KEY-----"};
    const std::pair<std::string, std::string> lineEnds[] = {
        {"\n", "LF"}, {"\r\n", "CRLF"}, {"\r", "CR"}};
    // A key's lines as a service prints them, the last body line short.
    auto printed = [](const Armour& armour, const std::vector<std::string>& body,
                      const std::string& prefix) {
        std::vector<std::string> lines;
        if (!armour.begin.empty()) {
            lines.push_back(prefix + armour.begin);
        }
        for (const std::string& line : armour.head) {
            lines.push_back(prefix + line);
        }
        for (size_t line = 0; line < body.size(); ++line) {
            lines.push_back(
                prefix + (line + 1 == body.size() ? body[line].substr(0, 12) + "==" : body[line]));
        }
        for (const std::string& line : armour.foot) {
            lines.push_back(prefix + line);
        }
        lines.push_back(prefix + armour.end);
        return lines;
    };
    for (const Armour* open : {&pemArmour, &pgpArmour, &pgpSecretArmour, &ssh2Armour}) {
        for (const Armour* other : {&pemArmour, &pgpArmour, &ssh2Armour, &cutArmour}) {
            for (const LogPrefixes& prefix : logPrefixes) {
                for (const auto& [end, endName] : lineEnds) {
                    std::vector<std::string> openLines = printed(*open, openBody, prefix.key);
                    openLines.pop_back();
                    const std::vector<std::string> otherLines =
                        printed(*other, otherBody, prefix.other);
                    const std::string after = prefix.other + "GET /api/items took=1.5ms" + end +
                                              prefix.other + "the log goes on";
                    for (size_t stop = 1; stop <= openLines.size(); ++stop) {
                        // The other service's lines and the first `stop` of the open key's, in
                        // turn.
                        std::string log;
                        for (size_t line = 0; line < std::max(stop, otherLines.size()); ++line) {
                            log += line < otherLines.size() ? otherLines[line] + end : "";
                            log += line < stop ? openLines[line] + end : "";
                        }
                        log += after;
                        SCOPED_TRACE(::testing::Message()
                                     << "prefix \"" << prefix.key << "\", " << open->begin
                                     << " beside "
                                     << (other->begin.empty() ? other->end : other->begin) << ", "
                                     << endName << ", stopped after " << stop << " lines");
                        const std::string scrubbed = SupportReport::scrub(log);
                        ASSERT_EQ(piecesIn(scrubbed, pieces), 0u) << scrubbed;
                        ASSERT_NE(scrubbed.find(after), std::string::npos) << scrubbed;
                    }
                }
            }
        }
    }
}

// Replicas of one service, and services named alike but for a number, print prefixes that differ
// only in digits, as every line's own time does. One begins a key and stops after any of its
// lines, while the other prints a whole key of the same armour or the end of one whose start was
// cut, their lines interleaved either way round: no piece of either body is left, and the lines
// after both keys stay.
TEST(SupportReport, KeysOfServicesAlikeButForDigitsLeaveNoPiece) {
    const std::vector<std::string> whole = keyBody();
    const std::vector<std::string> openBody(whole.begin(), whole.begin() + 12);
    const std::vector<std::string> otherBody(whole.begin() + 12, whole.begin() + 16);
    auto pieces = piecesOf(openBody);
    pieces.merge(piecesOf(otherBody));
    // A key's lines as a service writes them, the last body line short.
    auto written = [](const Armour& armour, const std::vector<std::string>& body) {
        std::vector<std::string> lines;
        if (!armour.begin.empty()) {
            lines.push_back(armour.begin);
        }
        lines.insert(lines.end(), armour.head.begin(), armour.head.end());
        for (size_t line = 0; line < body.size(); ++line) {
            lines.push_back(line + 1 == body.size() ? body[line].substr(0, 12) + "==" : body[line]);
        }
        lines.insert(lines.end(), armour.foot.begin(), armour.foot.end());
        lines.push_back(armour.end);
        return lines;
    };
    const std::pair<std::string, std::string> alike[] = {{"worker-1", "worker-2"},
                                                         {"signer-v1", "signer-v2"}};
    for (const Armour* armour : {&pemArmour, &pgpArmour, &ssh2Armour}) {
        std::vector<std::string> openLines = written(*armour, openBody);
        openLines.pop_back();
        const Armour cut = {"", {}, armour->foot, armour->end};
        for (const Armour* other : {armour, &cut}) {
            const std::vector<std::string> otherLines = written(*other, otherBody);
            for (const auto& [opener, printer] : alike) {
                for (const bool openFirst : {false, true}) {
                    for (size_t stop = 1; stop <= openLines.size(); ++stop) {
                        std::string log;
                        size_t lineCount = 0;
                        for (size_t line = 0; line < std::max(stop, otherLines.size()); ++line) {
                            for (const bool open : {openFirst, !openFirst}) {
                                if (line < (open ? stop : otherLines.size())) {
                                    log += composePrefix(open ? opener : printer, lineCount++) +
                                           (open ? openLines : otherLines)[line] + "\n";
                                }
                            }
                        }
                        const std::string after =
                            composePrefix("core-1", lineCount) + "GET /api/items took=1.5ms\n" +
                            composePrefix("core-1", lineCount + 1) + "the log goes on";
                        log += after;
                        SCOPED_TRACE(::testing::Message()
                                     << opener << " " << armour->begin << " beside " << printer
                                     << (other == &cut ? "'s cut key" : "'s whole key") << ", "
                                     << (openFirst ? opener : printer) << " first, stopped after "
                                     << stop << " lines");
                        const std::string scrubbed = SupportReport::scrub(log);
                        ASSERT_EQ(piecesIn(scrubbed, pieces), 0u) << scrubbed;
                        ASSERT_NE(scrubbed.find(after), std::string::npos) << scrubbed;
                    }
                }
            }
        }
    }
}

// One section's scrub stops when its work is spent, however many patterns and matches it holds,
// and the section is left out.
TEST(SupportReport, ScrubEndsWithinItsWork) {
    std::string crafted;
    while (crafted.size() < 1000000) {
        crafted += std::string(300, '_') + "KEY x\n";
    }
    Text::WorkBudget budget(40);
    EXPECT_EQ(SupportReport::scrub(crafted, KnownSecrets(), budget), SupportReport::leftOut);
    EXPECT_EQ(budget.used(), budget.limit());
    EXPECT_EQ(SupportReport::make({Section("Log", crafted)}, reportTime, SupportReport::sectionLimit,
                                  KnownSecrets(), 40),
              header + "\n== Log\n" + std::string(SupportReport::leftOut) + "\n");
    // With a section's whole work, only what is kept is searched, and in time.
    EXPECT_EQ(SupportReport::make({Section("Log", crafted)}, reportTime, 10),
              header + "\n== Log\n... (only the last 10 characters)\n_____KEY x\n");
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
