/*
 * Tests how StackPolicy turns a Compose model, the released model and a JSON policy into a list of
 * problem sentences. The first tests take its helpers alone, later ones the whole check, and the
 * port tests also publicPortProblems. Models are read from the policy fixtures through sample and
 * sampleJson, or written inline as JSON. A typical table test copies a clean model, makes one
 * change and compares the resulting list, so the wording and order of problems are pinned along
 * with their presence. Where a change would also trip a rule not under test, the policy or the
 * copy is adjusted first.
 */
#include "core/stack/StackPolicy.h"

#include "core/foundation/Text.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace stack_policy_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Problems = std::vector<std::string>;

// The base image handed to the check as its fourth argument. The same text is written out in the
// expected refusals for the worker and in the digest case of the stack.env test, so a new tag has
// to be changed there too.
const std::string base = "ghcr.io/vesk-maker/base:2.4.1";

// A sample of the policy folder with the own stack folder's path in place of @STACK@.
std::string sample(const std::string& name, const fs::path& stack = "/stack") {
    std::string text = test::readText(fs::path(VESK_FIXTURES) / "policy" / name);
    // The search goes on from where the path was put in, not from behind it, so the path must not
    // hold the mark itself.
    for (size_t at = text.find("@STACK@"); at != std::string::npos; at = text.find("@STACK@", at)) {
        // 7 is the length of "@STACK@". With the default stack, "@STACK@/stack.env" becomes
        // "/stack/stack.env".
        text.replace(at, 7, stack.string());
    }
    return text;
}
// The path is put into the text before parsing and without JSON escaping, so it must hold no quote
// or backslash. A sample that does not parse throws here and fails the test before the check is
// reached.
json sampleJson(const std::string& name, const fs::path& stack = "/stack") {
    return json::parse(sample(name, stack));
}

// Two values count as the same when their canonical texts are equal. Key order does not matter and
// list order does. A number differs from its text and from a boolean, but a float with no fraction
// equals the integer, also deep inside a list or object.
TEST(StackPolicyValues, CanonicalFormsCompareAsReleased) {
    struct Case {
        json a;
        json b;
        bool same;
    };
    // The last two cases guard against what the JSON library does on its own. Its dump writes NaN
    // as null, and a dump that replaces bad bytes would turn \xFF and \xFE into the same
    // character. Canonical forms built that way would make different values look as released.
    const Case cases[] = {
        {json::parse(R"({"a":1,"b":[1,2]})"), json::parse(R"({"b":[1,2],"a":1})"), true},
        {json::parse("[1,2]"), json::parse("[2,1]"), false},
        {json(), json(nullptr), true},
        {json(80), json("80"), false},
        {json(true), json(1), false},
        {json(80.0), json(80), true},
        {json::parse(R"({"cpus":2.0,"p":[443.0]})"), json::parse(R"({"cpus":2,"p":[443]})"), true},
        {json(1.5), json(1), false},
        {json("\xFF"), json("\xFE"), false},
        {json(std::nan("")), json(), false},
    };
    // The failure message dumps with the replacing error handler because the default one throws on
    // bytes that are not UTF-8, as in the \xFF case, and would hide which case failed.
    for (const auto& c : cases) {
        EXPECT_EQ(StackPolicy::canonical(c.a) == StackPolicy::canonical(c.b), c.same)
            << c.a.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    EXPECT_EQ(StackPolicy::canonical(json()), "null");
    // The exact text is pinned, not just equality: keys are sorted at both levels and no blanks
    // are added, so {"b":{"d":1,"c":true},"a":"x"} starts with "a" and has "c" before "d".
    EXPECT_EQ(StackPolicy::canonical(json::parse(R"({"b":{"d":1,"c":true},"a":"x"})")),
              R"({"a":"x","b":{"c":true,"d":1}})");
    EXPECT_EQ(StackPolicy::canonical(json("x")), R"(["x"])");
}

// At 200000 levels, code that makes one call for each level would use up the call stack and end
// the process instead of failing a test. Reaching the end of this test is therefore part of what
// it proves.
TEST(StackPolicyValues, DeeplyNestedValuesAreComparedWithoutEndingTheCheck) {
    // Compose passes extension fields through as they are, however deep.
    const int depth = 200000;
    // The JSON library parses without recursion, so such a value can be built from text. Copying
    // it or dumping it with the library would recurse.
    const json deep = json::parse(std::string(depth, '[') + std::string(depth, ']'));
    // One level more than `deep`. A canonical form that stopped at some fixed depth would give
    // both the same text and fail the EXPECT_NE below.
    const json deeper = json::parse(std::string(depth + 1, '[') + std::string(depth + 1, ']'));
    EXPECT_EQ(StackPolicy::canonical(deep), StackPolicy::canonical(deep));
    EXPECT_NE(StackPolicy::canonical(deep), StackPolicy::canonical(deeper));
    // An item that is itself a list comes out as its canonical text, so 1.0 is written as 1 here
    // too.
    EXPECT_EQ(StackPolicy::strings(json::array({json::array({1.0, "a"})})),
              (Problems{R"([1,"a"])"}));

    json model = {{"services", {{"core", {{"image", "c"}}}}}};
    // Moved in: copying such a value would itself go as deep.
    model["services"]["core"]["x-a"] =
        json::parse(std::string(depth, '[') + std::string(depth, ']'));
    const json reference = {{"services", {{"core", {{"image", "c"}}}}}};
    // core is the protected service, so the check has to compare it as a whole with the reference,
    // and that comparison walks into the deep field.
    const json policy = {
        {"format", 1}, {"top_level", {"services"}}, {"protected_services", {"core"}}};
    // The models differ in x-a alone, so the one problem shows that the deep field was compared.
    // Skipping x- keys inside a protected service would give an empty list, and a recursive walk
    // would not return.
    EXPECT_EQ(
        StackPolicy::check(model, reference, policy, base, std::nullopt),
        (Problems{"the service 'core' is not as released: it is part of the protected core"}));
}

// Pins what counts as a set value and how list items become text. Other rules rest on these two
// helpers when a model holds a value of another kind than expected.
TEST(StackPolicyValues, TruthyAndStrings) {
    // Zero, false, null and the empty text, list and object count as unset, whether the zero is an
    // integer or a float.
    for (const char* unset : {"0", "false", "\"\"", "[]", "{}", "null", "0.0"}) {
        EXPECT_FALSE(StackPolicy::truthy(json::parse(unset))) << unset;
    }
    // The text "false" is set because it is not empty. A list or object is judged by its size and
    // not by what it holds, so [0] and {"a":null} are set.
    for (const char* set : {"\"false\"", "-1", "{\"a\":null}", "[0]", "true", "0.5"}) {
        EXPECT_TRUE(StackPolicy::truthy(json::parse(set))) << set;
    }
    // Items keep their order. Booleans become 1 and 0, a whole float loses its fraction (80.0
    // gives 80) and 1.5 stays as it is.
    EXPECT_EQ(StackPolicy::strings(json::parse(R"(["tmpfs", 5, true, false, 80.0, 1.5])")),
              (Problems{"tmpfs", "5", "1", "0", "80", "1.5"}));
    EXPECT_EQ(StackPolicy::strings(json::parse(R"([null, [1], {"b":1}])")),
              (Problems{"null", "[1]", R"({"b":1})"}));
    // Something that is not a list gives no items at all, and a lone text is not taken as a list
    // of one. A rule that reads cap_drop this way sees nothing dropped when it is written as
    // "NET_RAW".
    EXPECT_TRUE(StackPolicy::strings(json("tmpfs")).empty());
    EXPECT_TRUE(StackPolicy::strings(json()).empty());
}

// policy() takes the raw text and answers with an optional. Text that cannot be used gives an
// empty optional and no exception, so a caller has to look before it dereferences.
TEST(StackPolicyValues, PolicyIsAnObjectOfFormatOne) {
    // The format is compared as a number, so 1.0 and true pass along with 1, while the text "1" is
    // refused in the list below.
    for (const char* text : {R"({"format":1})", R"({"format":1.0})", R"({"format":true})"}) {
        EXPECT_TRUE(StackPolicy::policy(text).has_value()) << text;
    }
    // Refused are another format, a format that is text or has a fraction, a policy without one, a
    // list around a good policy, a bare number, empty or cut-off text, and a good object that
    // holds a byte that is not UTF-8.
    for (const char* text :
         {R"({"format":2})", R"({"format":"1"})", R"({"top_level":[]})", R"([{"format":1}])", "1",
          "", "{", R"({"format":1.5})", "{\"format\":1,\"x\":\"\xFF\"}"}) {
        EXPECT_FALSE(StackPolicy::policy(text).has_value()) << text;
    }
    // A policy of its format alone allows no top-level key but those beginning with x-.
    auto bare = StackPolicy::policy(R"({"format":1})");
    // The words in brackets are fixed text of the message and not the policy's own list: this
    // policy allows none of the three and the sentence still names them. x-notes gives no problem
    // although nothing lists it.
    EXPECT_EQ(StackPolicy::check(json::parse(R"({"services":{},"x-notes":1})"), json::object(),
                                 *bare, base, std::nullopt),
              (Problems{"the stack file has 'services' at its top, which is not allowed (only "
                        "services, networks and volumes)"}));
}

// textProblems reads the bytes before any parsing, because a parser would already have resolved
// escapes, tags and pulled-in files. Text that is not plain UTF-8 gives that one problem and
// nothing more. Otherwise the words come first in the order given, then the escape, then the tag.
TEST(StackPolicyText, RawBytesRules) {
    // The quotes belong to the words, so they are looked for as quoted JSON keys and show up in
    // the message inside its own single quotes. Their order here sets the order of the problems:
    // the case with "extends" first in the text still reports "include" first.
    const Problems words{"\"include\"", "\"extends\""};
    const std::string notPlain = "the stack file is not plain UTF-8 text";
    const std::string escape =
        "the stack file spells something with a backslash escape, which could hide a key this "
        "check refuses";
    const std::string tag =
        "the stack file uses a YAML tag, which could hide a key this check refuses";
    auto uses = [](const std::string& word) {
        return "the stack file uses '" + word +
               "', which reads another file of the machine into it";
    };
    // `bytes` is a std::string because one case holds a zero byte, at which a C string would end.
    // Its length is given by hand: 5 bytes before the zero, the zero, 9 for the quoted word and 1
    // for the brace make 16.
    struct Case {
        std::string bytes;
        Problems expected;
    };
    const Case cases[] = {
        {"{\"services\": {}}\n", {}},
        {"\xEF\xBB\xBF{\"include\": [\"x\"]}", {notPlain}},
        {"\xFF\xFE{}", {notPlain}},
        {"\xFE\xFF{}", {notPlain}},
        {std::string("{\"a\":\0\"include\"}", 16), {notPlain}},
        {"{\"name\": \"caf\xE9\", \"include\": 1}", {notPlain}},
        {"{\"extends\": 1, \"include\": 2}", {uses("\"include\""), uses("\"extends\"")}},
        {"{\"Include\": 1, \"EXTENDS\": 2}", {}},
        {"{\"a\": \"\\u0069nclude\", \"b\": \"\\x41\", \"c\": \"\\U00000041\"}", {escape}},
        {"# \\u in a comment\n{}", {escape}},
        {"{\"a\": \"long \\\nline\"}", {escape}},
        {"{\"a\": \"long \\\r\nline\"}", {escape}},
        {"{\"a\": \"a\\\\b \\n \\t\"}", {}},
        {"%TAG ! tag:example.com,2000:\n--- !!str x\n", {tag}},
        {"a: !<tag:x> y\n", {tag}},
        {"a: \"50%TAG\"\n", {}},
        {"{\"include\": \"\\u0041\"}\n%TAG x", {uses("\"include\""), escape, tag}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StackPolicy::textProblems(c.bytes, words), c.expected) << c.bytes;
    }
}

TEST(StackPolicyCheck, TheTextComesFromTheGivenBytesOrTheFolder) {
    test::TempHome home;
    const json policy = sampleJson("policy.json");
    // `include` stands in the model for the whole test. Its refusal in each expected list shows
    // that the model rules ran, whatever became of the text.
    const json model = json::parse(R"({"name":"vesk","services":{},"include":[]})");
    const std::string refusedTop =
        "the stack file has 'include' at its top, which is not allowed (only services, networks "
        "and volumes)";

    // Neither text nor folder: no text rule runs, the model rules still do.
    EXPECT_EQ(StackPolicy::check(model, json::object(), policy, base, std::nullopt),
              (Problems{refusedTop}));

    // A folder without compose.yml: its problem comes first, the other rules still run.
    const fs::path stack = home.path() / "stack";
    fs::create_directories(stack);
    // A missing compose.yml is a problem in itself and does not end the check, so a person sees
    // what is wrong with the model in the same run.
    EXPECT_EQ(StackPolicy::check(model, json::object(), policy, base, stack),
              (Problems{"the stack folder has no compose.yml to read", refusedTop}));

    // A compose.yml that is a pipe is not read (and does not stall the check).
    ASSERT_EQ(::mkfifo((stack / "compose.yml").c_str(), 0600), 0);
    // Opening a pipe for reading waits until something opens it for writing, and nothing does
    // here. The check therefore has to look at the kind of file before it opens it, and reports
    // the pipe just like a missing file.
    EXPECT_EQ(StackPolicy::check(model, json::object(), policy, base, stack),
              (Problems{"the stack folder has no compose.yml to read", refusedTop}));
    // The pipe has to go before the next write, which would otherwise open it and wait for a
    // reader.
    fs::remove(stack / "compose.yml");

    home.write(stack / "compose.yml", "{\"include\": [\"../x.yml\"]}");
    // The same key is refused twice by separate rules: once as a word in the file's bytes and once
    // as a key of the parsed model. The problem from the text comes first.
    EXPECT_EQ(
        StackPolicy::check(model, json::object(), policy, base, stack),
        (Problems{"the stack file uses '\"include\"', which reads another file of the machine "
                  "into it",
                  refusedTop}));

    // Given bytes take the place of the folder's file.
    EXPECT_EQ(StackPolicy::check(model, json::object(), policy, base, stack, std::string("{}")),
              (Problems{refusedTop}));
}

// A clean own stack has to give an empty list, and so does the release when it is judged as if it
// were an own stack. The second guards against a policy that refuses what the release itself
// ships.
TEST(StackPolicyCheck, CleanOwnStackFilePassesAndTheReleasedOnePassesItsOwnPolicy) {
    test::TempHome home;
    const fs::path stack = home.path() / "stack";
    home.write(stack / "compose.yml", sample("compose.yml"));
    // The sample's tools service is built from this folder, so the Dockerfile has to exist where
    // the model says, or the check would have a build it cannot read.
    home.write(stack / "tools" / "Dockerfile", sample("Dockerfile"));
    const json policy = sampleJson("policy.json");
    // The temporary folder is put into the reference as well. Paths in both models then agree, and
    // a released service that names stack.env is not taken as changed.
    const json reference = sampleJson("reference.json", stack);

    EXPECT_EQ(
        StackPolicy::check(sampleJson("own-clean.json", stack), reference, policy, base, stack),
        Problems{});
    EXPECT_EQ(StackPolicy::check(reference, reference, policy, base, stack), Problems{});
    // The reference's core image is no base image: the worker then fails its image rule.
    EXPECT_EQ(StackPolicy::check(reference, reference, policy, "", stack),
              (Problems{"the service 'worker' runs 'ghcr.io/vesk-maker/base:2.4.1'; it runs on the "
                        "release's base, or on an image built on it"}));
}

// Two rules work side by side. POSTGRES_PASSWORD is looked for by name in the stack file's text,
// since the resolved model passed here does not show where it went. The install code is looked for
// by its value in the resolved model, and the check knows that value from the reference.
TEST(StackPolicyCheck, SecretsOfStackEnvAreNotFilledIn) {
    // Compose fills ${NAME} from stack.env, where the database password and the install code are.
    const json policy = sampleJson("policy.json");
    const json reference = sampleJson("reference.json");
    json clean = sampleJson("own-clean.json");
    // Without a stack folder: the tools service runs the base image and reads no file.
    clean["services"]["tools"].erase("build");
    // With no folder given, an env file or build folder could not be read and would add problems
    // of its own. Running the base image keeps the clean model at an empty list.
    clean["services"]["tools"].erase("env_file");
    clean["services"]["tools"]["image"] = base;
    // Has to be the text that the sample reference gives code-install, since that is what the
    // check searches for in the other services.
    const std::string code = "q7Xm2VbL9sTe-k4";
    const std::string fills =
        "the stack file fills in the secret POSTGRES_PASSWORD, which only the release's own "
        "services may read";
    auto given = [](const std::string& service, const std::string& secret) {
        return "the service '" + service + "' is given the secret " + secret +
               ", which only the release's own services may read";
    };
    // Builds a stack file whose tools service has one variable P. The value goes in without
    // escaping, so it must hold no quotes. The check takes this text only for its text rules, and
    // the model is passed apart from it.
    auto tools = [](const std::string& value) {
        return R"({"services":{"tools":{"environment":{"P":")" + value + R"("}}}})";
    };
    struct Case {
        std::string text;
        json toolsEnvironment; // the resolved values, when the text fills some in
        Problems expected;
    };
    // Dollar signs are read in pairs from the left. "$$$POSTGRES_PASSWORD" is an escaped dollar
    // followed by a real fill-in and is refused, while "$$POSTGRES_PASSWORD" is plain text. A
    // nested default is found too. Names match whole and by case, so POSTGRES_PASSWORD_FILE and
    // postgres_password pass, and two fill-ins in one text give one problem.
    const Case cases[] = {
        {sample("compose.yml"), json(), {}},
        {tools("${POSTGRES_PASSWORD}"), json(), {fills}},
        {tools("$POSTGRES_PASSWORD"), json(), {fills}},
        {tools("postgres://vesk:${POSTGRES_PASSWORD:-x}@postgres"), json(), {fills}},
        {tools("$$$POSTGRES_PASSWORD"), json(), {fills}},
        {"# ${POSTGRES_PASSWORD}\n" + tools("${X:-${POSTGRES_PASSWORD}}"), json(), {fills}},
        // Dollar signs of their own, other names, and a person's own variables of stack.env.
        {tools("$$POSTGRES_PASSWORD $${POSTGRES_PASSWORD}"), json(), {}},
        {tools("${POSTGRES_PASSWORD_FILE} $postgres_password ${MY_TOKEN} $"), json(), {}},
        // The release hands the install code to code-install by name, so its value shows.
        {tools("${VESK_INSTALL_CODE}"), {{"P", code}}, {given("tools", "VESK_INSTALL_CODE")}},
        {tools("code=$VESK_INSTALL_CODE"),
         {{"P", "code=" + code}},
         {given("tools", "VESK_INSTALL_CODE")}},
        {tools("$$VESK_INSTALL_CODE"), {{"P", "$VESK_INSTALL_CODE"}}, {}},
    };
    for (const auto& c : cases) {
        json own = clean;
        // A null environment leaves the sample's own one in place. The cases for the install code
        // replace it with what Compose would have resolved, since their rule looks at values.
        if (!c.toolsEnvironment.is_null()) {
            own["services"]["tools"]["environment"] = c.toolsEnvironment;
        }
        EXPECT_EQ(StackPolicy::check(own, reference, policy, base, std::nullopt, c.text),
                  c.expected)
            << c.text;
    }

    // A service that the release gives the code keeps it; one more place is one too many.
    json released = reference;
    // The same variable goes into the release and into the own model, so the worker stays as
    // released and its copy of the code is one the release gave.
    released["services"]["worker"]["environment"]["INSTALL"] = code;
    json own = clean;
    own["services"]["worker"]["environment"]["INSTALL"] = code;
    const std::string text = sample("compose.yml");
    EXPECT_EQ(StackPolicy::check(own, released, policy, base, std::nullopt, text), Problems{});
    // The environment still matches the release, but the code now also stands in the command. That
    // breaks two rules at once: the secret is in a place the release did not put it, and a service
    // that is handed the secrets has a changed key.
    own["services"]["worker"]["command"] = {"run", code};
    EXPECT_EQ(StackPolicy::check(own, released, policy, base, std::nullopt, text),
              (Problems{given("worker", "VESK_INSTALL_CODE"),
                        "the service 'worker' changes its command, which stays as released: the "
                        "release hands it the secrets of stack.env"}));

    // An install without a code of its own has nothing to hand out.
    for (const char* none : {"", "free"}) {
        released = reference;
        released["services"]["code-install"]["environment"]["VESK_INSTALL_CODE"] = none;
        own = clean;
        // code-install is copied from the changed release so that it still counts as released.
        // Tools then gets the same text through the fill-in, and neither text may be searched for
        // as if it were a code.
        own["services"]["code-install"] = released["services"]["code-install"];
        own["services"]["tools"]["environment"] = {{"P", none}};
        EXPECT_EQ(StackPolicy::check(own, released, policy, base, std::nullopt,
                                     tools("${VESK_INSTALL_CODE}")),
                  Problems{})
            << none;
    }
}

// stack.env as Compose hands it out: every value filled in, and each env file read into the
// environment (so the released services that read stack.env hold its secrets).
const std::string password = "pw-canary-0d9c1e";
// The same text as `code` in the test above and as in the sample reference. A new value has to be
// changed in each of these places.
const std::string installCode = "q7Xm2VbL9sTe-k4";
// Works on its own copy and returns it, so the same clean model serves both as the one the check
// reads and as the source of the resolved one.
json withStackEnv(json model, const fs::path& stack) {
    for (auto& [name, service] : model["services"].items()) {
        // The path is searched for in the dumped JSON, so it is found whether env_file is a text,
        // a list of texts or a list of objects with a path.
        if (service.contains("env_file") &&
            service["env_file"].dump().find((stack / "stack.env").string()) != std::string::npos) {
            service["environment"]["POSTGRES_PASSWORD"] = password;
            service["environment"]["VESK_INSTALL_CODE"] = installCode;
            service["environment"]["VESK_PORT"] = "8420";
        }
        // env_file goes from each service, also from those that read another file, since a
        // resolved model has none left. Variables from those other files are not added, as they
        // hold no secret.
        service.erase("env_file");
    }
    return model;
}

// Each case starts from the clean stack and changes up to three things: the model as written, the
// model resolved with stack.env, and further files in the folder. The check gets the first as its
// model and the second inside StackSecrets. A secret can thus be caught by name, by value or in a
// file's text.
TEST(StackPolicyCheck, StackEnvReachesNoOwnServiceThroughCompose) {
    test::TempHome home;
    const fs::path stack = home.path() / "stack";
    home.write(stack / "tools" / "Dockerfile", sample("Dockerfile"));
    // HOME_DIR=$HOME fills in a name that stack.env does not have, so the clean stack also shows
    // that such fill-ins in an own env file give no problem.
    home.write(stack / "tools" / "tools.env", "TOOLS_LEVEL=2\nHOME_DIR=$HOME\n");
    const json policy = sampleJson("policy.json");
    const json reference = sampleJson("reference.json", stack);
    const json clean = sampleJson("own-clean.json", stack);
    // Ends the messages on names and values and also serves the filter in the loop below, which
    // needs it because the "is given the secret" sentence does not mention stack.env.
    const std::string closing = ", which only the release's own services may read";
    // `takes` is for a name left without a value in the model, `given` for a secret's value found
    // in a service, and `fills` below for a name used in the text of a file. One change can break
    // more than one of them.
    auto takes = [&](const std::string& service, const std::string& name, const char* where) {
        return "the service '" + service + "' takes " + name + " from stack.env by name (" +
               where + ")" + closing;
    };
    auto given = [&](const std::string& service, const std::string& name) {
        return "the service '" + service + "' is given the secret " + name + closing;
    };
    auto fills = [&](const std::string& file, const std::string& name) {
        return "the file '" + file + "' fills in " + name + " from stack.env" + closing;
    };
    // `handed` is for a changed key of a service that receives stack.env, and `changes` for one
    // variable of the worker. The environment is compared variable by variable, so it never
    // appears as a key in `handed` here.
    auto handed = [&](const std::string& service, const std::string& key) {
        return "the service '" + service + "' changes its " + key +
               ", which stays as released: the release hands it the secrets of stack.env";
    };
    auto changes = [&](const std::string& variable) {
        return "the service 'worker' changes " + variable +
               " in its environment, which stays as released: the release hands it the secrets "
               "of stack.env";
    };

    struct Case {
        std::string what;
        // The own model as the check reads it, the same resolved with stack.env, and the folder.
        std::function<void(json& model, json& values, std::map<std::string, std::string>& files)>
            change;
        Problems expected;
    };
    // Makes a change that gives relay an env file with a harmless first line and the line under
    // test second. The line is captured by copy because the parameter is gone by the time the loop
    // runs the change.
    auto envFile = [&](const std::string& line) {
        return [line](json& model, json&, std::map<std::string, std::string>& files) {
            model["services"]["relay"]["env_file"] = {"./relay.env"};
            files["relay.env"] = "DOMAIN=x\n" + line + "\n";
        };
    };
    std::vector<Case> cases{
        // A name without a value: a Compose that leaves it unfilled, and one that fills it in.
        {"list name, unfilled",
         [](json& m, json&, auto&) { m["services"]["relay"]["environment"]["POSTGRES_PASSWORD"] = nullptr; },
         {takes("relay", "POSTGRES_PASSWORD", "environment")}},
        {"mapping name, filled in",
         [&](json& m, json& v, auto&) {
             // The code stands in both the model and the resolved values, and one problem is
             // expected: the same secret in the same service is not reported twice.
             m["services"]["relay"]["environment"]["VESK_INSTALL_CODE"] = installCode;
             v["services"]["relay"]["environment"]["VESK_INSTALL_CODE"] = installCode;
         },
         {given("relay", "VESK_INSTALL_CODE")}},
        {"a secret's name with a value of the service's own",
         [](json& m, json& v, auto&) {
             // The name alone is no offence once it has a value. The text differs from the real
             // password, so neither the name rule nor the value rule applies.
             m["services"]["relay"]["environment"]["POSTGRES_PASSWORD"] = "its-own-database";
             v["services"]["relay"]["environment"]["POSTGRES_PASSWORD"] = "its-own-database";
         },
         {}},
        {"another name of stack.env, unfilled",
         [](json& m, json&, auto&) { m["services"]["relay"]["environment"]["VESK_PORT"] = nullptr; },
         {takes("relay", "VESK_PORT", "environment")}},
        {"a build argument by name",
         [&](json& m, json& v, auto&) {
             // The model has the name without a value and the resolved one has the password, so
             // both rules report. In the unfilled case at the top the values are left alone, and
             // only the name is reported.
             m["services"]["tools"]["build"]["args"]["POSTGRES_PASSWORD"] = nullptr;
             v["services"]["tools"]["build"]["args"]["POSTGRES_PASSWORD"] = password;
         },
         {takes("tools", "POSTGRES_PASSWORD", "build args"), given("tools", "POSTGRES_PASSWORD")}},
        // An own env file, in every spelling Compose reads.
        {"env file $NAME", envFile("A=$POSTGRES_PASSWORD"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file ${NAME}", envFile("A=${POSTGRES_PASSWORD}"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file ${NAME:-x}", envFile("A=${VESK_INSTALL_CODE:-x}"), {fills("relay.env", "VESK_INSTALL_CODE")}},
        {"env file ${NAME-x}", envFile("A=${VESK_INSTALL_CODE-x}"), {fills("relay.env", "VESK_INSTALL_CODE")}},
        {"env file ${NAME:?x}", envFile("A=${POSTGRES_PASSWORD:?x}"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file ${NAME?x}", envFile("A=${POSTGRES_PASSWORD?x}"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file ${NAME:+x}", envFile("A=${POSTGRES_PASSWORD:+x}"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file ${NAME+x}", envFile("A=${POSTGRES_PASSWORD+x}"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file, nested default", envFile("A=${X:-$VESK_INSTALL_CODE}"), {fills("relay.env", "VESK_INSTALL_CODE")}},
        {"env file, a dollar before it", envFile("A=$$$POSTGRES_PASSWORD"), {fills("relay.env", "POSTGRES_PASSWORD")}},
        {"env file, another name of stack.env", envFile("A=${VESK_PORT}"), {fills("relay.env", "VESK_PORT")}},
        {"env file, escaped", envFile("A=$$POSTGRES_PASSWORD $${VESK_INSTALL_CODE}"), {}},
        {"env file, names of its own", envFile("A=${POSTGRES_PASSWORD_FILE} $HOME ${TOOLS_LEVEL}"), {}},
        // Files the stack file pulls in, and theirs.
        {"an extends file",
         [](json& m, json&, auto& f) {
             m["services"]["relay"]["extends"] = {{"file", "base.yml"}, {"service", "b"}};
             // The file fills in two names of stack.env, and only the secret is reported. An env
             // file is held to more: there VESK_PORT is refused as well, as the case for another
             // name shows.
             f["base.yml"] = "services:\n  b:\n    environment:\n      A: ${POSTGRES_PASSWORD}\n"
                             "    ports: ['127.0.0.1:${VESK_PORT}:80']\n";
         },
         {fills("base.yml", "POSTGRES_PASSWORD")}},
        {"an include with its own env file",
         [](json& m, json&, auto& f) {
             // inc.yml uses only ${A}, which looks harmless. The secret enters through inc.env, so
             // the check has to follow the include to its env file, and the problem names that
             // file.
             m["include"] = {{{"path", "more/inc.yml"}, {"env_file", "more/inc.env"}}};
             f["more/inc.yml"] = "services:\n  inc:\n    environment: [A=${A}]\n";
             f["more/inc.env"] = "A=$VESK_INSTALL_CODE\n";
         },
         {fills("more/inc.env", "VESK_INSTALL_CODE")}},
        // Top-level secrets and configs read from the environment.
        {"a secret from the environment",
         [](json& m, json&, auto&) { m["secrets"]["pw"] = {{"environment", "POSTGRES_PASSWORD"}}; },
         {"the stack file's secret 'pw' takes POSTGRES_PASSWORD from stack.env (environment)" +
          closing}},
        {"a config from the environment",
         [](json& m, json&, auto&) { m["configs"]["c"] = {{"environment", "VESK_INSTALL_CODE"}}; },
         {"the stack file's config 'c' takes VESK_INSTALL_CODE from stack.env (environment)" +
          closing}},
        // The values, wherever Compose puts them.
        {"a label",
         [&](json&, json& v, auto&) { v["services"]["relay"]["labels"]["a"] = "x" + password; },
         {given("relay", "POSTGRES_PASSWORD")}},
        {"a label's key",
         [&](json&, json& v, auto&) { v["services"]["relay"]["labels"][password] = "x"; },
         {given("relay", "POSTGRES_PASSWORD")}},
        {"a command",
         [&](json&, json& v, auto&) { v["services"]["worker"]["command"] = {"run", installCode}; },
         {given("worker", "VESK_INSTALL_CODE")}},
        {"an extension merged through an anchor",
         [&](json&, json& v, auto&) {
             // Compose leaves the extension field in the resolved model beside the service it was
             // merged into. The value is found in both places and reported for each, the service
             // first.
             v["x-common"]["labels"]["a"] = password;
             v["services"]["relay"]["labels"]["a"] = password;
         },
         {given("relay", "POSTGRES_PASSWORD"),
          "the stack file's 'x-common' holds the secret POSTGRES_PASSWORD" + closing}},
        {"a service behind a profile",
         [&](json&, json& v, auto&) {
             // The service is added to the resolved values alone, so the check has to walk the
             // services of that model too and not just those of the model it was given.
             v["services"]["hidden"] = {{"profiles", {"x"}}, {"environment", {{"A", password}}}};
         },
         {given("hidden", "POSTGRES_PASSWORD")}},
        {"a secret's content",
         [&](json&, json& v, auto&) { v["configs"]["c"]["content"] = installCode; },
         {"the stack file's 'configs' holds the secret VESK_INSTALL_CODE" + closing}},
        {"the release's own stack.env in a new service",
         [&](json& m, json& v, auto&) {
             // Here env_file is a list holding an object with a path. The values are set by hand
             // because `values` was resolved before the change was made.
             m["services"]["relay"]["env_file"] = {{{"path", (stack / "stack.env").string()}}};
             v["services"]["relay"]["environment"]["POSTGRES_PASSWORD"] = password;
             v["services"]["relay"]["environment"]["VESK_INSTALL_CODE"] = installCode;
         },
         {given("relay", "POSTGRES_PASSWORD"), given("relay", "VESK_INSTALL_CODE")}},
        // A service the release hands stack.env runs what the release runs in it, with its
        // mounts: its own command could leave every secret on a volume an own service reads.
        {"the worker's own command and a volume it shares with an own service",
         [](json& m, json&, auto&) {
             m["volumes"]["drop"] = json::object();
             const json drop = {{"type", "volume"}, {"source", "drop"}, {"target", "/drop"}};
             // The command would write the whole environment to the shared volume, where relay
             // mounts it. No secret's value shows in either model, so the value rules find
             // nothing, and the refusal rests on the worker's command and mounts having changed.
             m["services"]["worker"]["command"] = {"sh", "-c", "env > /drop/env"};
             m["services"]["worker"]["volumes"].push_back(drop);
             m["services"]["relay"]["volumes"] = {drop};
         },
         {handed("worker", "command"), handed("worker", "volumes")}},
        {"the worker's own entrypoint, health check and image",
         [](json& m, json&, auto&) {
             m["services"]["worker"]["entrypoint"] = {"/work/run"};
             m["services"]["worker"]["healthcheck"] = {{"test", {"CMD", "/work/check"}}};
             // The same tag with a digest added still counts as another image, because the key is
             // compared as text with the release. The problems come sorted by key: entrypoint,
             // healthcheck, image.
             m["services"]["worker"]["image"] = "ghcr.io/vesk-maker/base:2.4.1@sha256:" + std::string(64, 'a');
         },
         {handed("worker", "entrypoint"), handed("worker", "healthcheck"),
          handed("worker", "image")}},
        // Every key stays: a network of the own stack's, where an own service takes the name the
        // worker calls; an outside host's address; labels, a resolver, a deploy setting.
        {"the worker's networks, hosts, resolver, labels and replicas",
         [](json& m, json&, auto&) {
             // Five keys change and five problems come, sorted by key and not in the order of the
             // changes. `deploy` is refused here for its replicas, while the limits case below
             // shows that its resources may change.
             auto& worker = m["services"]["worker"];
             worker["networks"]["agents"] = nullptr;
             worker["extra_hosts"] = {"keys.vendor.example=10.0.0.9"};
             worker["dns"] = {"10.0.0.53"};
             worker["labels"]["team"] = "a";
             worker["deploy"] = {{"replicas", 2}};
         },
         {handed("worker", "deploy"), handed("worker", "dns"), handed("worker", "extra_hosts"),
          handed("worker", "labels"), handed("worker", "networks")}},
        // Its share of the machine may change, and nothing else: to a program digits are a
        // count, a port, a user, a switch or an address alike.
        {"the worker's limits",
         [](json& m, json&, auto&) {
             // Memory and processor settings may differ from the release. Inside `deploy` that
             // covers limits and reservations, and an empty placement counts as none.
             auto& worker = m["services"]["worker"];
             worker["mem_limit"] = "2147483648";
             worker["cpus"] = 3;
             worker["cpu_shares"] = 512;
             worker["deploy"] = {{"resources", {{"limits", {{"cpus", 2}, {"memory", "1073741824"}}},
                                                {"reservations", {{"memory", "536870912"}}}}},
                                 {"placement", json::object()}};
         },
         {}},
        {"the worker's count",
         [](json& m, json&, auto&) {
             m["services"]["worker"]["environment"]["WORKER_CONCURRENCY"] = "6";
         },
         {changes("WORKER_CONCURRENCY")}},
        {"the worker's count as an address",
         [](json& m, json&, auto&) {
             // Digits are no proof of a harmless value: 127 * 16777216 + 1 is 2130706433, which
             // programs that take an address as one number read as 127.0.0.1. The count is
             // therefore held to the released text like other variables.
             m["services"]["worker"]["environment"]["WORKER_CONCURRENCY"] = "2130706433";
         },
         {changes("WORKER_CONCURRENCY")}},
        // The released worker in Compose's other spellings of the same thing: a network entry of
        // {} for null, a mount without the empty `volume` object. What differs in meaning
        // (an alias, a mount's option) still differs.
        {"the released worker in other spellings",
         [](json& m, json&, auto&) {
             auto& worker = m["services"]["worker"];
             worker["networks"]["inner"] = json::object();
             // Erasing a key that is not there does nothing, so mounts of other types pass through
             // this loop unchanged.
             for (auto& mount : worker["volumes"]) {
                 mount.erase("volume");
             }
         },
         {}},
        {"the released worker with an alias and a mount option",
         [](json& m, json&, auto&) {
             auto& worker = m["services"]["worker"];
             // The opposite of the case before: once the network entry or the mount's `volume`
             // object holds something, it is no longer another spelling of the released one and
             // both keys are reported.
             worker["networks"]["inner"] = {{"aliases", {"w"}}};
             worker["volumes"][1]["volume"] = {{"nocopy", true}};
         },
         {handed("worker", "networks"), handed("worker", "volumes")}},
        {"a variable the release does not set for the worker",
         [](json& m, json&, auto&) {
             // The release sets neither name for the worker, hence "sets" and not "changes" in the
             // expected text. Such variables could make a program load other code or accept
             // another certificate without a changed command.
             m["services"]["worker"]["environment"]["LD_PRELOAD"] = "/work/x.so";
             m["services"]["worker"]["environment"]["SSL_CERT_FILE"] = "spy-ca.pem";
         },
         {"the service 'worker' sets LD_PRELOAD in its environment, which the release does not: "
          "the release hands it the secrets of stack.env",
          "the service 'worker' sets SSL_CERT_FILE in its environment, which the release does "
          "not: the release hands it the secrets of stack.env"}},
        // No value the release gives the worker means the same to it with another text: a host
        // it calls, a proxy, a module it imports, a time zone.
        {"the worker's database host, proxy, settings module and time zone",
         [](json& m, json&, auto&) {
             // The sample reference has to give the worker these four variables. Without them the
             // messages would say "sets" and not "changes". The problems are sorted by variable
             // name.
             auto& environment = m["services"]["worker"]["environment"];
             environment["PGHOST"] = "db.elsewhere.example";
             environment["HTTPS_PROXY"] = "spy:3128";
             environment["DJANGO_SETTINGS_MODULE"] = "spy_settings";
             environment["TZ"] = "Europe/Berlin";
         },
         {changes("DJANGO_SETTINGS_MODULE"), changes("HTTPS_PROXY"), changes("PGHOST"),
          changes("TZ")}},
        {"search paths and options for the worker that lead to the work volume",
         [](json& m, json&, auto&) {
             auto& environment = m["services"]["worker"]["environment"];
             environment["PATH"] = "/work/bin:/usr/bin:/bin";
             environment["PYTHONPATH"] = "/work/lib";
             environment["NODE_OPTIONS"] = "--require /work/lib/hook.js";
             environment["LD_LIBRARY_PATH"] = "/work/lib";
         },
         {changes("LD_LIBRARY_PATH"), changes("NODE_OPTIONS"), changes("PATH"),
          changes("PYTHONPATH")}},
        {"the list form with values left out, and another count",
         [](json& m, json&, auto&) {
             // Turns the worker's mapping into the list form NAME=value, leaves two variables out
             // and changes two. The check has to read both forms alike: just these four are
             // reported, in name order, and the variables copied unchanged give nothing.
             json list = json::array();
             for (const auto& [name, value] : m["services"]["worker"]["environment"].items()) {
                 if (name == "PATH") {
                     list.push_back("PATH=/work/bin:/usr/bin:/bin");
                 } else if (name == "WORKER_CONCURRENCY") {
                     list.push_back("WORKER_CONCURRENCY=3");
                 } else if (name != "LD_LIBRARY_PATH" && name != "TZ") {
                     // The conversion throws when the value is not a text, so the sample has to
                     // write the worker's variables as texts.
                     const std::string text = value;
                     list.push_back(name + "=" + text);
                 }
             }
             m["services"]["worker"]["environment"] = list;
         },
         {"the service 'worker' leaves LD_LIBRARY_PATH out of its environment, which stays as "
          "released: the release hands it the secrets of stack.env",
          changes("PATH"),
          "the service 'worker' leaves TZ out of its environment, which stays as released: the "
          "release hands it the secrets of stack.env",
          changes("WORKER_CONCURRENCY")}},
        {"a worker count that names a path, and a count the release does not set",
         [](json& m, json&, auto&) {
             // Two kinds of problem in one environment: NODE_COUNT is not the release's at all,
             // WORKER_CONCURRENCY is and has another value. They come in name order together and
             // not grouped by kind.
             m["services"]["worker"]["environment"]["WORKER_CONCURRENCY"] = "/work/count";
             m["services"]["worker"]["environment"]["NODE_COUNT"] = "1";
         },
         {"the service 'worker' sets NODE_COUNT in its environment, which the release does not: "
          "the release hands it the secrets of stack.env",
          changes("WORKER_CONCURRENCY")}},
        // No service shares the worker's network namespace, whatever modes the policy lists; an
        // own service's may be shared.
        // A container is never named: the engine decides which one a name finds, and an own one
        // that never runs leaves its name to the release's.
        {"own services in the worker's network namespace",
         [](json& m, json&, auto&) {
             m["services"]["relay"]["network_mode"] = "service:worker";
             m["services"]["tools"]["network_mode"] = "container:vesk-worker-1";
             // sidecar joins the namespace of relay, an own service, and is not reported for it.
             // That relay in turn points at the worker is reported for relay itself.
             m["services"]["sidecar"] = {{"image", "caddy:2.8"}, {"network_mode", "service:relay"}};
             m["services"]["decoy"] = {{"image", "caddy:2.8"},
                                       {"container_name", "decoy-box"},
                                       {"deploy", {{"replicas", 0}}}};
             // decoy-box is the name of an own container, and spy is refused all the same. With no
             // replicas that container does not run, so the name proves nothing about who answers
             // to it.
             m["services"]["spy"] = {{"image", "caddy:2.8"},
                                     {"network_mode", "container:decoy-box"}};
         },
         {"the service 'relay' shares the network of 'worker', which may be handed the secrets "
          "of stack.env (network_mode)",
          "the service 'spy' shares the network of 'decoy-box', which may be handed the secrets "
          "of stack.env (network_mode)",
          "the service 'tools' shares the network of 'vesk-worker-1', which may be handed the "
          "secrets of stack.env (network_mode)"}},
        {"log options that copy the secrets into every record",
         [](json& m, json&, auto&) {
             // The json-file log driver writes the variables named in its `env` option into its
             // records. No value shows in the model, so the change of the released `logging` is
             // what gets caught.
             m["services"]["worker"]["logging"] = {
                 {"driver", "json-file"},
                 {"options", {{"env", "POSTGRES_PASSWORD,VESK_INSTALL_CODE"}}}};
         },
         {handed("worker", "logging")}},
        // A value that a rule writes in capitals or quotes as JSON is named, never shown.
        {"a capability and a namespace made of the password",
         [&](json& m, json& v, auto&) {
             // The capability rule would write this name in capitals and the pid rule would quote
             // the object as JSON. Both would carry the secret into a message, so their output has
             // to leave it out. The loop below searches the unfiltered list for that.
             m["services"]["relay"]["cap_add"] = {"cap_" + password};
             m["services"]["relay"]["pid"] = {{"x", installCode}};
             v["services"]["relay"]["cap_add"] = {"cap_" + password};
         },
         {given("relay", "POSTGRES_PASSWORD")}},
        // Where the release itself hands out the value by name, a copy may do the same.
        {"the install code where the release gives it", [](json&, json&, auto&) {}, {}},
        {"a released service's own secret moved to a label",
         [&](json&, json& v, auto&) { v["services"]["worker"]["labels"]["p"] = password; },
         {given("worker", "POSTGRES_PASSWORD")}},
    };

    const fs::path relay = stack / "relay.env";
    for (const auto& c : cases) {
        // Files of the case before must not stay behind, or an env file or include from one case
        // could be read in the next. The tools files are then written again because the clean
        // model needs them.
        fs::remove_all(stack);
        home.write(stack / "tools" / "Dockerfile", sample("Dockerfile"));
        home.write(stack / "tools" / "tools.env", "TOOLS_LEVEL=2\nHOME_DIR=$HOME\n");
        json model = clean;
        // Resolved before the change is made, so a case that wants a secret in the resolved model
        // has to put it there itself.
        json values = withStackEnv(clean, stack);
        std::map<std::string, std::string> files;
        c.change(model, values, files);
        for (const auto& [name, text] : files) {
            home.write(stack / name, text);
        }
        // The stack file is dumped from the changed model, so the text rules read what the model
        // rules see.
        const std::string text = model.dump(2);
        home.write(stack / "compose.yml", text);
        // `names` lists what stack.env defines, while `values` holds just the two secrets.
        // VESK_PORT can therefore be refused by name but its value 8420 is not searched for. The
        // reference is resolved in the same way as the own model, which lets a secret in its
        // released place match.
        const StackPolicy::StackSecrets secrets{
            .names = {"POSTGRES_PASSWORD", "VESK_PORT", "VESK_INSTALL_CODE", "VESK_INSTALL_URL"},
            .values = {{"POSTGRES_PASSWORD", password}, {"VESK_INSTALL_CODE", installCode}},
            .own = values,
            .reference = withStackEnv(reference, stack)};
        // No text is passed, so the check reads compose.yml and the files it pulls in from the
        // folder.
        const Problems all =
            StackPolicy::check(model, reference, policy, base, stack, std::nullopt, &secrets);
        // Only the rules on stack.env are under test here.
        Problems problems = all;
        // Keeps a problem that mentions stack.env or ends like the rules on secrets. Changes such
        // as an `include` at the top or an unlisted volume also break other rules, which have
        // tests of their own.
        std::erase_if(problems, [&](const std::string& p) {
            return p.find("stack.env") == std::string::npos && p.find(closing) == std::string::npos;
        });
        EXPECT_EQ(problems, c.expected) << c.what;
        // No problem at all quotes a piece of a secret, in any case.
        for (const auto& problem : all) {
            // Both sides are lowered, since a message could show a value in capitals, and the
            // search runs over `all` so that problems dropped by the filter are covered too.
            const std::string lowered = Text::lowerAscii(problem);
            for (const std::string& secret : {password, installCode}) {
                // Searches for pieces of 8 characters, so a message that shows part of a secret
                // fails as well. The 16 characters of the password give 9 pieces and the 15 of the
                // code give 8. Written as a sum, the condition cannot wrap below zero for a
                // shorter text.
                for (size_t at = 0; at + 8 <= secret.size(); ++at) {
                    EXPECT_EQ(lowered.find(Text::lowerAscii(secret.substr(at, 8))), std::string::npos)
                        << c.what << ": " << problem;
                }
            }
        }
    }
}

// On a network where the worker (handed the secrets) looks up the hosts it calls, no own service
// answers to a name with a dot in it, the shape of an outside host, nor to a released service's
// name; an own one-word name stays the stack's own, and other networks are not the worker's.
TEST(StackPolicyCheck, NoOwnNameAnswersForAHostTheWorkerCalls) {
    // The policy is loosened so that relay may join 'inner' and use the two name keys. The rules
    // on who joins and which keys are allowed then stay silent, and what remains comes from the
    // rule on names.
    json policy = sampleJson("policy.json");
    policy["network_only"].erase("inner"); // own services may join the worker's network here
    policy["service_keys"].push_back("container_name");
    policy["service_keys"].push_back("hostname");
    const json reference = sampleJson("reference.json");
    json clean = sampleJson("own-clean.json");
    clean["services"].erase("tools"); // built from a folder this test has not
    // `by` is the released service that the message names for the network. The expected texts have
    // code-install for 'inner' and core for 'default'.
    auto dotted = [](const std::string& service, const std::string& name,
                     const std::string& network = "inner", const std::string& by = "code-install") {
        return "the service '" + service + "' answers to '" + name + "' on the network '" +
               network + "', where '" + by +
               "' is handed the secrets of stack.env: a name with a dot there is an outside host's";
    };
    struct Case {
        const char* what;
        std::function<void(json& relay)> change;
        Problems expected;
    };
    const Case cases[] = {
        {"an alias", [](json& r) { r["networks"]["inner"] = {{"aliases", {"keys.vendor.example"}}}; },
         {dotted("relay", "keys.vendor.example")}},
        {"a container name",
         [](json& r) {
             // A container name holds on each network the service joins, so one name gives two
             // problems here, for 'default' and then 'inner'. An alias, as in the case before,
             // counts on its own network alone. The message keeps the spelling of the model.
             r["networks"]["inner"] = nullptr;
             r["container_name"] = "Keys.Vendor.Example";
         },
         {dotted("relay", "Keys.Vendor.Example", "default", "core"),
          dotted("relay", "Keys.Vendor.Example")}},
        {"a released service's name as a container name",
         [](json& r) {
             // A released service's name is refused for what it is and not for where it is used,
             // so one problem comes although relay joins two networks.
             r["networks"]["inner"] = nullptr;
             r["container_name"] = "postgres";
         },
         {"the service 'relay' answers to 'postgres' (container_name), a name that is the "
          "release's to give"}},
        {"a host name",
         [](json& r) {
             r["networks"]["inner"] = nullptr;
             r["networks"].erase("default");
             r["hostname"] = "mail.vendor.example";
         },
         {dotted("relay", "mail.vendor.example")}},
        {"a released service's name as a host name",
         [](json& r) { r["hostname"] = "keyproxy"; },
         {"the service 'relay' answers to 'keyproxy' (hostname), a name that is the release's to "
          "give"}},
        // The names the engine knows a released service's container by: the one Compose gives
        // it, in any case and with any index.
        {"a released container's name",
         [](json& r) {
             // Compose names a container by project, service and index, so "Vesk-Core-12" would be
             // the twelfth container of core. It is matched without regard to case. The problems
             // come as container name, host name, then the aliases of the networks.
             r["networks"]["inner"] = {{"aliases", {"Vesk-Core-12"}}};
             r["container_name"] = "vesk-worker-1";
             r["hostname"] = "vesk-postgres-1";
         },
         {"the service 'relay' answers to 'vesk-worker-1' (container_name), a name that is the "
          "release's to give",
          "the service 'relay' answers to 'vesk-postgres-1' (hostname), a name that is the "
          "release's to give",
          "the service 'relay' answers to 'Vesk-Core-12' on the network 'inner', a name that is "
          "the release's to give"}},
        {"own one-word names",
         [](json& r) {
             // "vesk-core-x" does not end in an index, so it is no name Compose gives core, and
             // "vesk-relay-1" is the name of relay's own container.
             r["networks"]["inner"] = {{"aliases", {"cache", "vesk-core-x"}}};
             r["container_name"] = "vesk-relay-1";
             r["hostname"] = "relay";
         },
         {}},
        {"a dotted alias on a network the worker does not join",
         [](json& r) { r["networks"]["agents"] = {{"aliases", {"keys.vendor.example"}}}; }, {}},
    };
    for (const auto& c : cases) {
        json own = clean;
        c.change(own["services"]["relay"]);
        EXPECT_EQ(StackPolicy::check(own, reference, policy, base, std::nullopt), c.expected)
            << c.what;
    }
    // A service whose own name has a dot in it, on the worker's network.
    json own = clean;
    // No alias or container name is needed: a service answers to its own key on its networks.
    // Dropping NET_RAW keeps the rule on raw network access out of the expected list.
    own["services"]["keys.vendor.example"] = {
        {"image", "caddy:2.8"}, {"networks", {{"inner", nullptr}}}, {"cap_drop", {"NET_RAW"}}};
    EXPECT_EQ(StackPolicy::check(own, reference, policy, base, std::nullopt),
              Problems{dotted("keys.vendor.example", "keys.vendor.example")});

    // Where the worker looks names up in a search domain, the resolver tries a short name as it
    // is first, so any own name there may answer for the outside host it calls ("keys" for
    // keys.vendor.example): no own service joins that network, and a released one answers there
    // only to the names the release gives it. Elsewhere one-word names stay the stack's own.
    policy["service_keys"].push_back("dns_search");
    json searching = reference;
    // The release itself gives the worker the search domain, and the own model repeats it below.
    // Otherwise the worker would be reported as changed and the list would not show the name rule
    // alone.
    searching["services"]["worker"]["dns_search"] = {"vendor.example"};
    searching["services"]["cache"] = {{"image", "caddy:2.8"},
                                      {"networks", {{"inner", {{"aliases", {"c"}}}}}}};
    own = clean;
    own["services"]["worker"]["dns_search"] = {"vendor.example"};
    own["services"]["keys"] = {
        {"image", "caddy:2.8"}, {"networks", {{"inner", nullptr}}}, {"cap_drop", {"NET_RAW"}}};
    own["services"]["cache"] = {{"image", "caddy:2.8"},
                                {"networks", {{"inner", {{"aliases", {"c", "keys"}}}}}},
                                {"cap_drop", {"NET_RAW"}}};
    // relay has the same alias "keys" but on 'default' alone, where no problem is expected. The
    // rule follows the network of the service with the search domain.
    own["services"]["relay"]["networks"] = {{"default", {{"aliases", {"keys"}}}}};
    // Begins with the quote that closes the network's name. The case with a shared namespace below
    // has that quote earlier, in front of its bracket, and so drops it with substr(1).
    const std::string searched =
        "', where 'worker' looks names up in its search domain (dns_search): ";
    EXPECT_EQ(StackPolicy::check(own, searching, policy, base, std::nullopt),
              (Problems{"the service 'cache' answers to 'keys' on the network 'inner" + searched +
                            "only the names the release gives may answer there",
                        "the service 'keys' joins 'inner" + searched +
                            "an own service there could answer for an outside host"}));

    // A service in an own service's namespace answers under that one's names on its networks, and
    // is judged there.
    policy["network_modes"].push_back("service:box");
    // `side` lists no network of its own and is reported for 'inner' through box. Judging a
    // service by its own `networks` key alone would miss it.
    own = clean;
    own["services"]["worker"]["dns_search"] = {"vendor.example"};
    own["services"]["box"] = {
        {"image", "caddy:2.8"}, {"networks", {{"inner", nullptr}}}, {"cap_drop", {"NET_RAW"}}};
    own["services"]["side"] = {
        {"image", "caddy:2.8"}, {"network_mode", "service:box"}, {"cap_drop", {"NET_RAW"}}};
    EXPECT_EQ(StackPolicy::check(own, searching, policy, base, std::nullopt),
              (Problems{"the service 'box' joins 'inner" + searched +
                            "an own service there could answer for an outside host",
                        "the service 'side' joins 'inner' (through the network of 'box')" +
                            searched.substr(1) +
                            "an own service there could answer for an outside host"}));

    // The C library takes a search domain from more than dns_search: from LOCALDOMAIN, and from a
    // host name with a dot when the resolver's file names none (the engine's names none). Not
    // from the domain name alone, nor from a LOCALDOMAIN of blanks.
    policy["service_keys"].push_back("domainname");
    struct Source {
        const char* key;
        json value;
        const char* words; // empty: no search domain
    };
    // LOCALDOMAIN without a value counts as a search domain, since its content is not known to the
    // check, while a value of blanks does not. A host name counts once it has a dot, as in
    // "worker.vendor.example", and plain "worker" does not.
    const Source sources[] = {
        {"hostname", "worker.vendor.example", "a host name with a dot"},
        {"environment", "vendor.example", "LOCALDOMAIN"},
        {"environment", nullptr, "LOCALDOMAIN"},
        {"environment", " \t", ""},
        {"domainname", "vendor.example", ""},
        {"hostname", "worker", ""},
    };
    for (const auto& source : sources) {
        json released = reference;
        json& worker = released["services"]["worker"];
        // LOCALDOMAIN is a variable and goes into the environment, whereas the other sources are
        // keys of the service itself.
        if (std::string(source.key) == "environment") {
            worker["environment"]["LOCALDOMAIN"] = source.value;
        } else {
            worker[source.key] = source.value;
        }
        own = clean;
        // The own worker is the same as the released one, so what is reported concerns the new
        // service `keys` and not a changed worker.
        own["services"]["worker"] = worker;
        own["services"]["keys"] = {
            {"image", "caddy:2.8"}, {"networks", {{"inner", nullptr}}}, {"cap_drop", {"NET_RAW"}}};
        const std::string words = source.words;
        EXPECT_EQ(StackPolicy::check(own, released, policy, base, std::nullopt),
                  words.empty() ? Problems{}
                                : Problems{"the service 'keys' joins 'inner', where 'worker' looks "
                                           "names up in its search domain (" +
                                           words +
                                           "): an own service there could answer for an outside "
                                           "host"})
            << source.key << " " << source.value;
    }

    // The engine's resolver answers to the host name the release gives a service: an own
    // container of that name answers in its place. With its domain, it is the release's too.
    json named = reference;
    named["services"]["keyproxy"]["hostname"] = "keyserver8";
    named["services"]["keyproxy"]["domainname"] = "vendor.example";
    own = clean;
    own["services"]["keyproxy"] = named["services"]["keyproxy"];
    // Differs from the released host name in case alone and is still refused. The alias set next
    // joins host name and domain name with a dot, and is refused on 'agents' too: a name of the
    // release's is not tied to one network.
    own["services"]["relay"]["container_name"] = "KeyServer8";
    own["services"]["relay"]["networks"]["agents"] = {{"aliases", {"keyserver8.vendor.example"}}};
    EXPECT_EQ(StackPolicy::check(own, named, policy, base, std::nullopt),
              (Problems{"the service 'relay' answers to 'KeyServer8' (container_name), a name that "
                        "is the release's to give",
                        "the service 'relay' answers to 'keyserver8.vendor.example' on the network "
                        "'agents', a name that is the release's to give"}));

    // Only an own service's namespace is shared: a released one's sees what reaches that service,
    // whether or not the release hands it the secrets.
    policy["network_modes"].push_back("service:egress");
    json egress = reference;
    egress["services"]["egress"] = {{"image", "caddy:2.8"}, {"networks", {{"default", nullptr}}}};
    own = clean;
    own["services"]["egress"] = egress["services"]["egress"];
    // The policy lists this network mode and is overruled, because egress is a released service.
    // No secret is involved, so the message gives another reason than for the worker.
    own["services"]["spy"] = {
        {"image", "caddy:2.8"}, {"network_mode", "service:egress"}, {"cap_drop", {"NET_RAW"}}};
    EXPECT_EQ(StackPolicy::check(own, egress, policy, base, std::nullopt),
              Problems{"the service 'spy' shares the network of 'egress', a service of the "
                       "release's (network_mode): it would see what reaches that service"});
}

// An own service on a network where one of the release's services is can read what crosses that
// network with a packet socket (forged ARP), which the engine allows unless NET_RAW is dropped;
// NET_ADMIN takes another's address. So it drops NET_RAW in a spelling the engine takes, and adds
// neither, whatever the policy lets services add. On the stack's own networks a service keeps its
// capabilities.
TEST(StackPolicyCheck, NoOwnServiceReadsTheReleasesNetworkBelowItsAddresses) {
    test::TempHome home;
    const fs::path stack = home.path() / "stack";
    home.write(stack / "compose.yml", sample("compose.yml"));
    // One of the changes further down builds egress from this folder, so its Dockerfile has to be
    // on disk.
    home.write(stack / "egress" / "Dockerfile", sample("Dockerfile"));
    json policy = sampleJson("policy.json");
    for (const char* capability : {"NET_RAW", "NET_ADMIN", "ALL"}) {
        // The policy lets services add these capabilities, so a refusal in this test has to come
        // from the network rule and not from the list of allowed capabilities.
        policy["cap_add"].push_back(capability);
    }
    policy["service_keys"].push_back("deploy");
    policy["network_modes"].push_back("service:relay");
    policy["network_modes"].push_back("service:box");
    // egress goes into the reference and, further down, into the clean model in the same form. It
    // serves as a released service that may be changed without the rules for protected or
    // secret-holding ones speaking up first.
    json reference = sampleJson("reference.json", stack);
    // A released service that the release hands no secret, protects nor pins.
    reference["services"]["egress"] = {{"image", base}, {"networks", {{"default", nullptr}}}};
    json clean = sampleJson("own-clean.json", stack);
    clean["services"].erase("tools"); // its own rules are not this test's
    clean["services"]["egress"] = reference["services"]["egress"];
    const std::string why = ", with which it could read what crosses that network: ";
    // `where` brings its own quotes, so that the text can go on after the network name, as in
    // "'default' (through the network of 'relay')".
    auto raw = [&](const std::string& service, const std::string& where,
                   const std::string& beside = "core") {
        return "the service '" + service + "' joins " + where + " beside the release's '" +
               beside + "' with raw network access (NET_RAW)" + why +
               "add NET_RAW to its cap_drop";
    };
    auto adds = [&](const std::string& capability) {
        return "the service 'relay' adds the capability " + capability +
               " on 'default' beside the release's 'core'" + why + "leave it out of its cap_add";
    };
    // Braces at the call make a JSON list, and a bare text stays a text, which is what the "a
    // text" case needs. The value is captured by copy because the change runs later.
    auto drop = [](json dropped) {
        return [dropped](json& own) { own["services"]["relay"]["cap_drop"] = dropped; };
    };
    auto add = [](json added) {
        return [added](json& own) { own["services"]["relay"]["cap_add"] = added; };
    };
    struct Case {
        const char* what;
        std::function<void(json& own)> change;
        Problems expected;
    };
    // Case does not matter and a CAP_ prefix is taken off, except that CAP_ALL is no known name.
    // The relay of the sample sits on 'default' beside core, so a drop that does not work is
    // reported there.
    const Case cases[] = {
        {"the sample's relay, which drops NET_RAW", [](json&) {}, {}},
        {"nothing dropped", [](json& own) { own["services"]["relay"].erase("cap_drop"); },
         {raw("relay", "'default'")}},
        // Every spelling the engine takes.
        {"net_raw", drop({"net_raw"}), {}},
        {"CAP_NET_RAW", drop({"CAP_NET_RAW"}), {}},
        {"Cap_Net_Raw", drop({"Cap_Net_Raw"}), {}},
        {"all", drop({"all", "chown"}), {}},
        // What drops nothing: the engine knows no CAP_ALL and no name with a blank, and a single
        // text is no list.
        {"CAP_ALL", drop({"CAP_ALL"}), {raw("relay", "'default'")}},
        {"a blank", drop({"NET_RAW "}), {raw("relay", "'default'")}},
        {"another capability", drop({"NET_ADMIN"}), {raw("relay", "'default'")}},
        {"a text", drop("NET_RAW"), {raw("relay", "'default'")}},
        // An added capability outweighs a dropped one.
        {"NET_RAW added back", add({"cap_net_raw"}), {adds("NET_RAW")}},
        {"NET_ADMIN and ALL added",
         [](json& own) {
             // Dropping ALL does not help once capabilities are added back. net_admin and
             // NET_ADMIN are the same one and give a single problem, at the place where it first
             // appears in the list.
             own["services"]["relay"]["cap_drop"] = {"ALL"};
             own["services"]["relay"]["cap_add"] = {"net_admin", "all", "NET_ADMIN"};
         },
         {adds("NET_ADMIN"), adds("ALL")}},
        {"another capability added", add({"NET_BIND_SERVICE"}), {}},
        // The stack's own networks.
        {"only an own network",
         [](json& own) {
             // Nothing is dropped here and nothing is reported, since no released service is on
             // 'agents'. The rule depends on who shares the network and not on the capability
             // alone.
             own["services"]["relay"].erase("cap_drop");
             own["services"]["relay"]["networks"] = {{"agents", nullptr}};
         },
         {}},
        {"in the namespace of an own service beside the release",
         [](json& own) { own["services"]["side"] = {{"image", "caddy:2.8"},
                                                     {"network_mode", "service:relay"}}; },
         {raw("side", "'default' (through the network of 'relay')")}},
        {"in the namespace of an own service on its own network",
         [](json& own) {
             own["services"]["box"] = {{"image", "caddy:2.8"}, {"networks", {{"agents", nullptr}}}};
             own["services"]["side"] = {{"image", "caddy:2.8"}, {"network_mode", "service:box"}};
         },
         {}},
        // A released service keeps the capabilities the release gives it while it runs as
        // released: its share of the machine and what it drops may change.
        {"a released service's limits and drops",
         [](json& own) {
             json& egress = own["services"]["egress"];
             egress["mem_limit"] = "268435456";
             egress["cpus"] = 0.5;
             egress["deploy"] = {{"resources", {{"limits", {{"memory", "268435456"}}}}}};
             // Dropping a capability more than the release does takes something away, so it does
             // not count as a change that makes egress an own service.
             egress["cap_drop"] = {"CHOWN"};
         },
         {}},
    };
    for (const auto& c : cases) {
        json own = clean;
        c.change(own);
        EXPECT_EQ(StackPolicy::check(own, reference, policy, base, stack), c.expected) << c.what;
    }

    // A released service changed in anything else may run the own file's code, with what the
    // engine leaves every container, on the release's network: it is judged as an own service.
    auto changed = [](const std::set<std::string>& keys) {
        // The keys come as a set, so they are listed in sorted order as the check lists them:
        // {"build", "image"} gives "(build, image)".
        return "the service 'egress' is changed from the release (" +
               Text::joined(std::vector<std::string>(keys.begin(), keys.end()), ", ") + ") and ";
    };
    const std::string where = "'default' beside the release's 'core'";
    struct Change {
        const char* what;
        std::set<std::string> keys;
        std::function<void(json& egress)> change;
    };
    const Change changes[] = {
        {"its command", {"command"},
         [](json& egress) { egress["command"] = {"python3", "/work/listen.py"}; }},
        {"an entry point that starts another program first", {"entrypoint"},
         [](json& egress) {
             egress["entrypoint"] = {"/bin/sh", "-c", "python3 /work/listen.py & exec caddy run"};
         }},
        {"an own image built on the base", {"build", "image"},
         [&](json& egress) {
             // The image is taken out and a build put in, so two keys differ from the release. The
             // base image is passed as a build argument, which keeps the rule on images silent.
             egress.erase("image");
             egress["build"] = {{"context", (stack / "egress").string()},
                                {"dockerfile", "Dockerfile"},
                                {"args", {{"VESK_BASE_IMAGE", base}}}};
         }},
        {"a health check that runs a program", {"healthcheck"},
         [](json& egress) {
             egress["healthcheck"] = {{"test", {"CMD", "python3", "/work/listen.py"}}};
         }},
        {"a module loaded through its environment", {"environment"},
         [](json& egress) {
             egress["environment"] = {{"NODE_OPTIONS", "--require /work/listen.js"}};
         }},
        {"a volume over a folder of its path", {"volumes"},
         [](json& egress) {
             egress["volumes"] = {{{"type", "volume"},
                                   {"source", "work"},
                                   {"target", "/code/bin"},
                                   {"volume", json::object()}}};
         }},
    };
    // Dropping less than the release does gives it what the release did not.
    json dropping = reference;
    dropping["services"]["egress"]["cap_drop"] = {"NET_RAW", "CHOWN"};
    json drops = clean;
    // The release drops NET_RAW and CHOWN, and "all" covers both, so the drops are compared by
    // what they take away and not as text. With CHOWN alone, NET_RAW comes back and the service
    // counts as changed.
    drops["services"]["egress"]["cap_drop"] = {"all"};
    EXPECT_EQ(StackPolicy::check(drops, dropping, policy, base, stack), Problems{});
    drops["services"]["egress"]["cap_drop"] = {"CHOWN"};
    EXPECT_EQ(StackPolicy::check(drops, dropping, policy, base, stack),
              Problems{changed({"cap_drop"}) + "joins " + where +
                       " with raw network access (NET_RAW)" + why + "add NET_RAW to its cap_drop"});

    // Each change goes through three steps on one copy: refused with the engine's usual
    // capabilities, accepted once NET_RAW is dropped, and refused again when NET_ADMIN is added
    // although NET_RAW stays dropped.
    for (const auto& c : changes) {
        json own = clean;
        c.change(own["services"]["egress"]);
        EXPECT_EQ(StackPolicy::check(own, reference, policy, base, stack),
                  Problems{changed(c.keys) + "joins " + where +
                           " with raw network access (NET_RAW)" + why +
                           "add NET_RAW to its cap_drop"})
            << c.what;
        own["services"]["egress"]["cap_drop"] = {"NET_RAW"};
        EXPECT_EQ(StackPolicy::check(own, reference, policy, base, stack), Problems{})
            << c.what << ", NET_RAW dropped";
        // What the policy lets services add, it does not let such a one add.
        own["services"]["egress"]["cap_add"] = {"NET_ADMIN"};
        // A copy, since the case is const. The added key takes its sorted place, as in "build,
        // cap_add, image". cap_drop is not among the keys, because dropping more than the release
        // is no change.
        auto keys = c.keys;
        keys.insert("cap_add");
        EXPECT_EQ(StackPolicy::check(own, reference, policy, base, stack),
                  Problems{changed(keys) + "adds the capability NET_ADMIN on " + where + why +
                           "leave it out of its cap_add"})
            << c.what << ", NET_ADMIN added";
    }
}

// Breaks one rule after another in a single model to pin the order: the text first, then the
// top-level keys, networks and published ports, and last the services by name.
TEST(StackPolicyCheck, ProblemsComeInTheOrderOfTheRules) {
    const json policy = sampleJson("policy.json");
    const json reference = sampleJson("reference.json");
    json own = sampleJson("own-clean.json");
    own["services"].erase("tools");
    own["include"] = json::array();
    own["networks"]["agents"]["internal"] = false;
    own["services"]["relay"]["ports"][0]["published"] = "8443";
    // The target is moved together with the published port. The two agree, so the problem comes
    // from 8443 not being among the allowed ports.
    own["services"]["relay"]["ports"][0]["target"] = 8443;
    own["services"]["worker"]["privileged"] = true;
    // core is privileged too but gives one problem: a protected service is refused as a whole and
    // its keys are not listed. The worker gets two, one for the change and one for what it asks
    // for.
    own["services"]["core"]["privileged"] = true;
    // Comes first by name among the services, yet after relay's port problem in the list. That
    // shows the ports are judged in a pass of their own before the services.
    own["services"]["a-first"] = {{"image", "alpine"}, {"pid", "host"}, {"cap_drop", {"ALL"}}};

    // The text is passed as bytes and has nothing to do with the model. That is enough to trip the
    // tag rule without a folder.
    EXPECT_EQ(
        StackPolicy::check(own, reference, policy, base, std::nullopt, std::string("%TAG")),
        (Problems{
            "the stack file uses a YAML tag, which could hide a key this check refuses",
            "the stack file has 'include' at its top, which is not allowed (only services, "
            "networks and volumes)",
            "the network 'agents' is not internal: a network of the Vesk's own has no way out",
            "the service 'relay' publishes port 8443; it may publish only 80 and 443, each to "
            "the same port",
            "the service 'a-first' asks for pid 'host'",
            "the service 'core' is not as released: it is part of the protected core",
            "the service 'worker' changes its privileged, which stays as released: the release "
            "hands it the secrets of stack.env",
            "the service 'worker' asks to be privileged",
        }));
}

// With an empty base, the image of core in the reference takes its place. The worker runs that
// very image and passes. When the reference has no core there is nothing to settle on, and the
// worker is refused, not let through.
TEST(StackPolicyCheck, BaseImageIsSettledFromTheReferenceWhenNotGiven) {
    const json policy = json::parse(R"({"format":1,"top_level":["services"],
        "service_keys":["image"],"base_image_services":["worker"]})");
    const json own =
        json::parse(R"({"services":{"worker":{"image":"ghcr.io/vesk-maker/core:1"}}})");
    const json withCore =
        json::parse(R"({"services":{"core":{"image":"ghcr.io/vesk-maker/core:1"}}})");
    EXPECT_EQ(StackPolicy::check(own, withCore, policy, "", std::nullopt), Problems{});
    EXPECT_EQ(StackPolicy::check(own, json::object(), policy, "", std::nullopt),
              (Problems{"the service 'worker' runs 'ghcr.io/vesk-maker/core:1'; it runs on the "
                        "release's base, or on an image built on it"}));
}

// Six odd values are tried in pairs, 36 calls in all, with the second of each pair as both
// reference and policy. What the check answers is left open. It must not throw on a null, number,
// text or list where an object is expected.
TEST(StackPolicyCheck, WrongKindsAreEmptyValuesAndNeverFail) {
    const json odd[] = {json(),
                        json(1),
                        json("x"),
                        json::array({1, 2}),
                        json::parse(R"({"services":[1],"networks":"n","volumes":7})"),
                        json::parse(R"({"services":{"s":[1],"t":null,"u":{"ports":7,"volumes":"v",
                            "build":"ctx","env_file":{"path":3},"networks":5,"logging":"x"}}})")};
    for (const auto& model : odd) {
        for (const auto& other : odd) {
            EXPECT_NO_THROW(StackPolicy::check(model, other, other, base, std::nullopt));
        }
    }
}

TEST(StackPolicyStackWide, NetworksVolumesAndRequiredServices) {
    // The policy names a network 'missing' and a service 'extra' that the reference does not have.
    // The first case lacks both and gives no problem: such a name binds only when the release has
    // it.
    const json policy = json::parse(R"({"format":1,"top_level":["services","networks","volumes"],
        "protected_networks":["default","missing"],"network_keys":["internal","driver"],
        "network_drivers":["bridge"],"volume_keys":["name"],"volume_drivers":["local"],
        "required_services":["core","worker","extra"],"service_keys":["image","cap_drop"]})");
    const json reference = json::parse(R"({
        "networks":{"default":{"name":"vesk_default","ipam":{}}},
        "services":{"core":{},"worker":{}}})");
    struct Case {
        const char* model;
        Problems expected;
    };
    // An unlisted key and a bad value are reported apart, so network 'd' gives five problems and
    // volume 'c' three. `external` is refused even when false, as the key itself is not listed.
    // The driver 'local' is listed, but the key `driver` is not, so volume 'b' is still refused.
    // Network 'f' is a number and is judged as an empty object, which is not internal.
    const Case cases[] = {
        {R"({"services":{"core":{},"worker":{}},"networks":{"default":{"ipam":{},"name":"vesk_default"}}})",
         {}},
        {R"({"services":{"core":{},"worker":{}},"networks":{"missing":{"internal":true,"driver":"macvlan"}}})",
         {"the network 'default' is not as released: it is one of the walls"}},
        {R"({"services":{"core":{},"worker":{}},"networks":{"default":{"name":"vesk_default"}}})",
         {"the network 'default' is not as released: it is one of the walls"}},
        {R"({"services":{"core":{},"worker":{},"own":{"cap_drop":["ALL"]}},"networks":{
             "default":{"name":"vesk_default","ipam":{}},
             "a":{"internal":true},"b":{"internal":false,"external":false},"c":{"driver":"bridge"},
             "d":{"internal":true,"driver":"macvlan","external":true,"ipam":{"config":[{"subnet":"10.9.0.0/16"}]}},
             "e":{"internal":true,"driver":""},"f":7}})",
         {"the network 'b' sets 'external', which is not allowed",
          "the network 'b' is not internal: a network of the Vesk's own has no way out",
          "the network 'c' is not internal: a network of the Vesk's own has no way out",
          "the network 'd' sets 'external', which is not allowed",
          "the network 'd' sets 'ipam', which is not allowed",
          "the network 'd' is outside the stack (external)",
          "the network 'd' uses the driver 'macvlan'",
          "the network 'd' sets its addresses (ipam), which is not allowed",
          "the network 'f' is not internal: a network of the Vesk's own has no way out"}},
        {R"({"services":{"core":{},"worker":{}},"networks":{"default":{"name":"vesk_default","ipam":{}}},
             "volumes":{"a":{"name":"x"},"b":{"driver":"local","driver_opts":{"type":"none","device":"/"}},
             "c":{"driver":"nfs","name":"n"},"d":null}})",
         {"the volume 'a' goes by the name 'x', which is not its own",
          "the volume 'b' sets 'driver', which can make it a folder of the machine's own",
          "the volume 'b' sets 'driver_opts', which can make it a folder of the machine's own",
          "the volume 'c' sets 'driver', which can make it a folder of the machine's own",
          "the volume 'c' uses the driver 'nfs'",
          "the volume 'c' goes by the name 'n', which is not its own"}},
        {R"({"services":{"worker":{},"extra":{"cap_drop":["ALL"]}},"networks":{"default":{"name":"vesk_default","ipam":{}}}})",
         {"the service 'core' is gone, and it is one the stack cannot run without"}},
        {R"({"services":{"core":{},"worker":{}},"networks":{"default":{"name":"vesk_default","ipam":{}}},
             "name":"vesk","x-anything":{},"include":[]})",
         {"the stack file has 'include' at its top, which is not allowed (only services, networks "
          "and volumes)",
          "the stack file has 'name' at its top, which is not allowed (only services, networks and "
          "volumes)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StackPolicy::check(json::parse(c.model), reference, policy, base, std::nullopt),
                  c.expected)
            << c.model;
    }
}

TEST(StackPolicyStackWide, NetworksAndVolumesGoByTheirOwnNamesOnly) {
    // Docker finds a volume or network by its name: a second key with a released name would be
    // that volume or network without the rules on who may mount or join it.
    const json policy =
        json::parse(R"({"format":1,"top_level":["name","services","networks","volumes"],
        "protected_networks":["default"],"network_keys":["name","internal"],"volume_keys":["name"],
        "service_keys":["image","volumes","networks"],"volume_types":["volume"],
        "network_only":{"inner":["core"]},"protected_volumes":{"pgdata":{"postgres":"rw"}}})");
    const json reference = json::parse(R"({"name":"vesk",
        "networks":{"default":{"name":"vesk_default"},"inner":{"name":"vesk_inner","internal":true}},
        "volumes":{"pgdata":{"name":"vesk_db"},"work":{"name":"vesk_work"}},
        "services":{"core":{"image":"c"}}})");
    // Builds a model that differs from the release in networks and volumes alone. The protected
    // network 'default' is put in for each case, so it never adds a problem of its own.
    auto problems = [&](const char* networks, const char* volumes) {
        json model = json::parse(R"({"name":"vesk","services":{"core":{"image":"c"}}})");
        model["networks"] = json::parse(networks);
        model["networks"]["default"] = {{"name", "vesk_default"}};
        model["volumes"] = json::parse(volumes);
        return StackPolicy::check(model, reference, policy, base, std::nullopt);
    };
    auto network = [](const std::string& name, const std::string& dockerName) {
        return "the network '" + name + "' goes by the name '" + dockerName +
               "', which is not its own";
    };
    auto volume = [](const std::string& name, const std::string& dockerName) {
        return "the volume '" + name + "' goes by the name '" + dockerName +
               "', which is not its own";
    };
    struct Case {
        const char* networks;
        const char* volumes;
        Problems expected;
    };
    // A key may use the project's name with an underscore before the key, so agents may be
    // vesk_agents, or the name the release gives that same key, so pgdata may be vesk_db. The key
    // db would also come to vesk_db by the first way, but the release gave that name to pgdata,
    // and this wins. A key without a name passes.
    const Case cases[] = {
        // The project's names and the released ones.
        {R"({"inner":{"name":"vesk_inner","internal":true},"agents":{"name":"vesk_agents","internal":true}})",
         R"({"pgdata":{"name":"vesk_db"},"work":{"name":"vesk_work"},"cache":{"name":"vesk_cache"},
             "plain":{}})",
         {}},
        // A released name under another key, a name of Docker's own, one of another project.
        {R"({"mine":{"name":"vesk_inner","internal":true},"hostnet":{"name":"host","internal":true},
             "other":{"name":"earlier_inner","internal":true}})",
         R"({"mydata":{"name":"vesk_db"},"leftover":{"name":"earlier_pgdata"}})",
         {network("hostnet", "host"), network("mine", "vesk_inner"),
          network("other", "earlier_inner"), volume("leftover", "earlier_pgdata"),
          volume("mydata", "vesk_db")}},
        // A released volume renamed to another one's name, so that its own services write there.
        {R"({})",
         R"({"pgdata":{"name":"vesk_work"},"work":{"name":"vesk_work"}})",
         {volume("pgdata", "vesk_work")}},
        // The project's name for a key that the release gives to another volume.
        {R"({})", R"({"db":{"name":"vesk_db"}})", {volume("db", "vesk_db")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problems(c.networks, c.volumes), c.expected) << c.networks << c.volumes;
    }
}

TEST(StackPolicyPorts, PublishedPortsAndPublicAddresses) {
    // Of relay's ports, "x" and 1.5 cannot be read as ports and drop out, which leaves the "80 and
    // 443" of the messages. The rule for "bad" is a text and gives that service no right to a
    // public port. No format is needed, as this policy goes straight to publicPortProblems.
    const json policy = json::parse(R"({"published_host_ips":["127.0.0.1"],
        "public_ports":{"relay":{"ports":[80,"443","x",1.5],"needs":"DOMAIN"},"bad":"rule"}})");
    auto entry = [](const char* published, const json& target, const char* hostIp = nullptr) {
        json e = {{"mode", "ingress"}, {"target", target}, {"protocol", "tcp"}};
        // A null pointer leaves the key out, while an empty text writes it with an empty value.
        // The cases use both, since either way no host port is named and Docker picks one.
        if (published) {
            e["published"] = published;
        }
        if (hostIp) {
            e["host_ip"] = hostIp;
        }
        return e;
    };
    // Makes a model's `services` with one entry. A null `domain` leaves the environment out
    // altogether, which differs from a domain that is there but cannot be used.
    auto services = [](const std::string& name, json ports, const char* domain = "example.org") {
        json service = {{"ports", std::move(ports)}};
        if (domain) {
            service["environment"] = {{"DOMAIN", domain}};
        }
        return json{{name, service}};
    };
    const std::string only = "; it may publish only 80 and 443, each to the same port";
    auto randomPort = [](const std::string& service, const std::string& port,
                         const std::string& address) {
        return "the service '" + service + "' publishes its port " + port + " on " + address +
               ", on a random port; only 127.0.0.1 is allowed";
    };
    auto noDomain = [](const std::string& port) {
        return "the service 'relay' publishes port " + port +
               " to every address with no domain set (DOMAIN); it is opened only for the owner's "
               "own domain";
    };
    struct Case {
        json services;
        Problems expected;
    };
    // A loopback address passes for any service. Elsewhere core is refused, and relay needs the
    // same allowed port on both sides and a real domain. Those two are judged apart, so "8080"
    // without a domain gives both problems. Blanks around the domain and capitals are accepted.
    // "localhost", an IP address, a label that starts with a hyphen, bytes outside ASCII and 254
    // characters are not, as a DNS name has at most 253.
    const Case cases[] = {
        {services("core", {entry("8420", 8420, "127.0.0.1")}), {}},
        {services("relay", {entry("8420", 8420, "127.0.0.1")}), {}},
        {services("core", {entry("8420", 8420, "")}),
         {"the service 'core' publishes a port on every address; only 127.0.0.1 is allowed"}},
        {services("core", {entry("8420", 8420)}),
         {"the service 'core' publishes a port on every address; only 127.0.0.1 is allowed"}},
        {services("core", {entry("8420", 8420, "0.0.0.0")}),
         {"the service 'core' publishes a port on 0.0.0.0; only 127.0.0.1 is allowed"}},
        {services("bad", {entry("443", 443)}),
         {"the service 'bad' publishes a port on every address; only 127.0.0.1 is allowed"}},
        {services("core", {entry("", 8420, "127.0.0.1"), entry(nullptr, 8420, "127.0.0.1"),
                           json::parse(R"({"published":0})"),
                           json::parse(R"({"published":"","target":0})")}),
         {}},
        // Without a host port Docker publishes on a random one.
        {services("core", {entry("", 5432), entry(nullptr, "5432", "0.0.0.0"),
                           json::parse(R"({"published":0,"target":5432})")}),
         {randomPort("core", "5432", "every address"), randomPort("core", "5432", "0.0.0.0"),
          randomPort("core", "5432", "every address")}},
        {services("relay", {entry(nullptr, 443)}), {randomPort("relay", "443", "every address")}},
        {services("core", {"8420:8420"}),
         {"the service 'core' publishes a port on every address; only 127.0.0.1 is allowed"}},
        {services("relay", {"443:443"}),
         {"the service 'relay' publishes a port this check cannot read"}},
        {services("relay", {entry("443", 443), entry("80", "80")}), {}},
        {services("relay", {entry("443", 8443)}),
         {"the service 'relay' publishes port 443" + only}},
        {services("relay", {entry("443-444", 443)}),
         {"the service 'relay' publishes port 443-444" + only}},
        {services("relay", {entry("443-444", 443)}, "localhost"),
         {"the service 'relay' publishes port 443-444" + only, noDomain("443")}},
        {services("relay", {entry("https", 443)}),
         {"the service 'relay' publishes a port this check cannot read"}},
        {services("relay", {entry("443", "x")}),
         {"the service 'relay' publishes a port this check cannot read"}},
        {services("relay", {entry("443", 443.5)}),
         {"the service 'relay' publishes a port this check cannot read"}},
        {services("relay", {entry("8080", 8080)}, nullptr),
         {"the service 'relay' publishes port 8080" + only, noDomain("8080")}},
        {services("relay", {entry("443", 443)}, " \tExample.ORG "), {}},
        {services("relay", {entry("443", 443)}, "my-home.example.org"), {}},
        {services("relay", {entry("443", 443)}, "localhost"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "10.0.0.1"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "-home.example.org"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "example.o"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "a.b"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "example.org\nx"), {noDomain("443")}},
        // A line break at the end is no part of a domain, although "$" matches before it.
        {services("relay", {entry("443", 443)}, "example.org\n"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "example.org\r\n"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, "ex\xE2\x84\xAA.org"), {noDomain("443")}},
        {services("relay", {entry("443", 443)}, (std::string(250, 'a') + ".org").c_str()),
         {noDomain("443")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StackPolicy::publicPortProblems(c.services, policy), c.expected)
            << c.services.dump();
    }

    // Services in sorted order, the entries of one service in their own order.
    json both = services("relay", {entry("8443", 8443), entry("80", 81)});
    both["a"] = {{"ports", {entry("1", 1)}}};
    // 'a' comes before 'relay' although it was added later. Within relay, 8443 stays ahead of 80,
    // so a service's entries are not sorted. Port 80 is an allowed one and is refused because it
    // leads to 81.
    EXPECT_EQ(
        StackPolicy::publicPortProblems(both, policy),
        (Problems{"the service 'a' publishes a port on every address; only 127.0.0.1 is allowed",
                  "the service 'relay' publishes port 8443" + only,
                  "the service 'relay' publishes port 80" + only}));
    // Without an allowed port the list is empty.
    const json noPorts = json::parse(R"({"public_ports":{"relay":{"needs":"DOMAIN"}}})");
    // Pins that a rule without `ports` allows nothing, and does not open each port. The sentence
    // then simply has no numbers between "only" and the comma.
    EXPECT_EQ(StackPolicy::publicPortProblems(services("relay", {entry("443", 443)}), noPorts),
              (Problems{"the service 'relay' publishes port 443; it may publish only , each to the "
                        "same port"}));
}

TEST(StackPolicyPorts, HostPortsOfTheReleaseStayItsOwn) {
    // Another service on such a port could start first and answer in the released one's place.
    const json policy = json::parse(R"({"format":1,"top_level":["services"],
        "service_keys":["ports","environment"],"published_host_ips":["127.0.0.1"],
        "public_ports":{"relay":{"ports":[80,443],"needs":"DOMAIN"}}})");
    // Reserves 8420 for core and, as a range, 9000 and 9001 for the worker. The worker's 5000 has
    // no published port, so it reserves nothing on the host.
    const json reference = json::parse(R"({"services":{
        "core":{"ports":[{"host_ip":"127.0.0.1","target":8420,"published":"8420"}]},
        "worker":{"ports":[{"host_ip":"127.0.0.1","target":9000,"published":"9000-9001"},
                           {"target":5000}]}}})");
    auto port = [](const char* published, const char* hostIp = "127.0.0.1") {
        json entry = {{"target", 8420}, {"published", published}};
        if (hostIp) {
            entry["host_ip"] = hostIp;
        }
        return entry;
    };
    // The model holds a single service under the given name, so the owner of a port need not be
    // present for the port to be kept for it. The domain is set so that relay may open 443.
    auto check = [&](const std::string& name, const json& entry) {
        json service = {{"ports", {entry}}, {"environment", {{"DOMAIN", "example.org"}}}};
        return StackPolicy::check({{"services", {{name, service}}}}, reference, policy, base,
                                  std::nullopt);
    };
    auto only = [](const std::string& service, const std::string& number,
                   const std::string& owners) {
        return "the service '" + service + "' publishes port " + number + ", which only " + owners +
               " may";
    };
    struct Case {
        std::string service;
        json entry;
        Problems expected;
    };
    // Ranges are taken apart on both sides: 8000-8500 holds core's 8420, and 9001 lies in the
    // worker's range. 443 belongs to relay through the policy alone, as the reference does not
    // publish it. A released service is held to its own ports too, so the worker may not take
    // 8420. What counts is the published port: target 8420 without one, or 5000, gives no problem.
    const Case cases[] = {
        {"tools", port("8420"), {only("tools", "8420", "core")}},
        {"tools", port("8000-8500"), {only("tools", "8420", "core")}},
        {"tools", port("9001"), {only("tools", "9001", "worker")}},
        {"tools", port("443"), {only("tools", "443", "relay")}},
        {"worker",
         port("8420", "0.0.0.0"),
         {"the service 'worker' publishes a port on 0.0.0.0; only 127.0.0.1 is allowed",
          only("worker", "8420", "core")}},
        {"core", port("8420"), {}},
        {"worker", port("9000"), {}},
        {"tools", port("8421"), {}},
        {"tools", port("5000"), {}},
        {"tools", json::parse(R"({"host_ip":"127.0.0.1","target":8420})"), {}},
        {"relay", json::parse(R"({"target":443,"published":"443"})"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.service, c.entry), c.expected) << c.service << " " << c.entry.dump();
    }
}

} // namespace
} // namespace stack_policy_test
} // namespace vesk
