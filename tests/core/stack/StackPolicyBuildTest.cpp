/*
 * Writes small stack folders into a temporary home and checks which image builds StackPolicy
 * refuses, and in what words. The fixture's tests hand a build entry straight to
 * dockerfileProblems, the later ones send a whole stack file through StackPolicy::check, and froms
 * is also called directly. An accepted case expects an empty list. A refused one mostly compares
 * the full list of messages, so wording and order count as much as the verdict. A Dockerfile has
 * to be on disk before its build is judged, which is why the writes come first.
 */
#include "core/stack/StackPolicy.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Problems = std::vector<std::string>;

// The policy gets this text as the release's base, and one case puts it into a FROM line, where
// the full reference passes just as ${VESK_BASE_IMAGE} does.
const std::string base = "ghcr.io/vesk-maker/base:2.4.1";
// The closing line break lets a case add instructions directly behind it.
const std::string onBase = "FROM ${VESK_BASE_IMAGE}\n";

// Without a second argument the dockerfile key is left out altogether, so the policy has to fall
// back on the file named Dockerfile in the context.
json buildOf(const std::string& context,
             const std::optional<std::string>& dockerfile = std::nullopt) {
    json build = {{"context", context}};
    if (dockerfile) {
        build["dockerfile"] = *dockerfile;
    }
    return build;
}

// The context is quoted as the build entry writes it, not as resolved: links and ".." show up
// unchanged, and a build that names no context leaves the brackets empty.
std::string outside(const std::string& context) {
    return "a build reaches outside the stack's own folder (" + context + ")";
}
// Only the last part of the path is named: "../../elsewhere/Dockerfile" is reported as Dockerfile,
// and "." in stack/tools as tools, the folder it comes down to.
std::string notInFolder(const std::string& name) {
    return "its Dockerfile is not in the stack's own folder (" + name + ")";
}

// GoogleTest makes a new fixture for each TEST_F, so every test starts from the same fresh tree
// and may add files without disturbing the next one.
class StackPolicyBuild : public ::testing::Test {
protected:
    // The files come before the links, since create_symlink needs the folder that holds the link
    // to exist already. Nearly all Dockerfiles here build on the base, so when one of those is
    // refused the reason can only be where it lies.
    StackPolicyBuild() {
        home.write(stack / "Dockerfile", onBase);
        home.write(stack / "tools" / "Dockerfile", onBase);
        // This one lies in the right place but builds on something else, so it gets past the
        // folder rule and fails on its FROM line.
        home.write(stack / "tools" / "Other.Dockerfile", "FROM alpine:3.20\n");
        // The folder name begins with "stack", so a check that compared paths as plain text would
        // take it for a part of the stack folder.
        home.write(home.path() / "stack-other" / "Dockerfile", onBase);
        home.write(home.path() / "elsewhere" / "Dockerfile", onBase);
        fs::create_symlink(home.path() / "elsewhere", stack / "out");
        fs::create_symlink(stack / "tools", stack / "in");
        // The target is never created. The link itself lies in the stack folder, yet following it
        // ends at nothing.
        fs::create_symlink(stack / "gone", stack / "dangling");
        // Here the folder is inside and only the file leads out, so resolving the context alone
        // would not notice it.
        fs::create_symlink(home.path() / "elsewhere" / "Dockerfile",
                           stack / "tools" / "Linked.Dockerfile");
        fs::create_symlink(stack, home.path() / "stack-link");
    }

    Problems problemsOf(const json& build) const {
        return StackPolicy::dockerfileProblems(build, base, stack);
    }
    // The problems of a Dockerfile with this text in the stack folder.
    Problems problemsOfText(const std::string& text) const {
        // Each call writes the same path, so a case is judged by its own text only and its
        // messages begin with "Dockerfile". The subfolder keeps the fixture's own Dockerfiles as
        // they were.
        home.write(stack / "cases" / "Dockerfile", text);
        return problemsOf(buildOf((stack / "cases").string()));
    }
    // Joining paths does not tidy them, so at("stack/..") still holds its ".." when it reaches the
    // policy.
    std::string at(const std::string& relative) const { return (home.path() / relative).string(); }

    // Must stay above stack: members are initialised in the order they are declared, and stack is
    // made from home's path.
    test::TempHome home;
    fs::path stack = home.path() / "stack";
};

// Covers where a build may read from: the context has to resolve to the stack folder or below it,
// and the Dockerfile likewise.
TEST_F(StackPolicyBuild, BuildFolderAndDockerfileStayInTheStackFolder) {
    struct Case {
        json build;
        Problems expected;
    };
    // The first seven pass, then come bad contexts, then bad Dockerfile paths, then a bad FROM.
    // Paths are judged by where they lead: stack/tools/../tools comes back to tools and passes,
    // while stack/tools/../../elsewhere climbs to the home folder and leaves. A Dockerfile path
    // counts from the context, so "../../elsewhere/Dockerfile" in stack/tools ends in the same
    // outside folder. The empty object has no context and falls back on the working folder of the
    // test run, which is not in the stack; a build given as a bare string is refused with the same
    // empty brackets.
    const Case cases[] = {
        {buildOf(at("stack")), {}},
        {buildOf(at("stack") + "/"), {}},
        {buildOf(at("stack/tools")), {}},
        {buildOf(at("stack/in")), {}},
        {buildOf(at("stack/tools/../tools")), {}},
        {buildOf(at("stack-link/tools")), {}},
        {buildOf(at("stack"), "tools/Dockerfile"), {}},
        {buildOf(at("stack-other")), {outside(at("stack-other"))}},
        {buildOf(at("stack/..")), {outside(at("stack/.."))}},
        {buildOf(at("stack/../elsewhere")), {outside(at("stack/../elsewhere"))}},
        {buildOf(at("stack/tools/../../elsewhere")), {outside(at("stack/tools/../../elsewhere"))}},
        {buildOf(at("stack/out")), {outside(at("stack/out"))}},
        {buildOf(at("stack/dangling")), {outside(at("stack/dangling"))}},
        {buildOf("https://github.com/someone/tools.git#main"),
         {outside("https://github.com/someone/tools.git#main")}},
        {buildOf("git@github.com:someone/tools.git"),
         {outside("git@github.com:someone/tools.git")}},
        {json::object(), {outside("")}},
        {json("./tools"), {outside("")}},
        {buildOf(at("stack/tools"), "../../elsewhere/Dockerfile"), {notInFolder("Dockerfile")}},
        {buildOf(at("stack/tools"), at("elsewhere/Dockerfile")), {notInFolder("Dockerfile")}},
        {buildOf(at("stack/tools"), "Missing.Dockerfile"), {notInFolder("Missing.Dockerfile")}},
        {buildOf(at("stack/tools"), "Linked.Dockerfile"), {notInFolder("Linked.Dockerfile")}},
        {buildOf(at("stack/tools"), "."), {notInFolder("tools")}},
        {buildOf(at("stack/tools"), "Other.Dockerfile"),
         {"Other.Dockerfile builds FROM alpine:3.20, and a Vesk's own image is built only on its "
          "base"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problemsOf(c.build), c.expected) << c.build.dump();
    }

    // Without a stack folder nothing is read.
    EXPECT_EQ(
        StackPolicy::dockerfileProblems(buildOf(at("stack")), base, std::nullopt),
        (Problems{
            "a service is built from a Dockerfile, and there is no stack folder to read it from"}));
    // A stack folder given through a link is the folder that it leads to.
    EXPECT_EQ(StackPolicy::dockerfileProblems(buildOf(at("stack/tools")), base,
                                              home.path() / "stack-link"),
              Problems{});
}

TEST_F(StackPolicyBuild, DockerfilesThatCannotBeReadAreOutside) {
    // A pipe has a proper name in the proper folder but is no regular file. An ordinary open for
    // reading would wait for a writer and the test would hang, so the policy has to turn it down
    // without waiting. ASSERT, because without the pipe the next line would only test a missing
    // file.
    ASSERT_EQ(::mkfifo((stack / "tools" / "Pipe").c_str(), 0600), 0);
    EXPECT_EQ(problemsOf(buildOf(at("stack/tools"), "Pipe")), (Problems{notInFolder("Pipe")}));
    // The byte E9 opens a three-byte sequence in UTF-8, but a line break follows it, so the text
    // is not valid UTF-8 and is refused as unreadable.
    home.write(stack / "tools" / "Latin", "FROM caf\xE9\n");
    EXPECT_EQ(problemsOf(buildOf(at("stack/tools"), "Latin")), (Problems{notInFolder("Latin")}));
    // An array rather than a pointer, so that sizeof counts past the zero byte; the 1 taken off is
    // the closing zero. Made from a pointer, the string would end at "Dockerfile", which is a good
    // file in stack/tools, and the case would test nothing.
    const char withZero[] = "Dockerfile\0/../../../elsewhere/Dockerfile";
    EXPECT_EQ(problemsOf(buildOf(at("stack/tools"), std::string(withZero, sizeof withZero - 1))),
              (Problems{notInFolder("Dockerfile")}));
}

TEST_F(StackPolicyBuild, TheContextDefaultsToTheWorkingFolder) {
    // The working folder belongs to the whole process, so it has to be put back for the tests that
    // run afterwards. The destructor does so before the fixture, which outlives the test's locals,
    // gives up its temporary home.
    struct WorkingFolder {
        // The old folder is taken down in the initialiser, before the body changes it.
        explicit WorkingFolder(const fs::path& to) : saved(fs::current_path()) {
            fs::current_path(to);
        }
        ~WorkingFolder() { fs::current_path(saved); }
        fs::path saved;
    };
    {
        // The inner block ends this change before the next one begins, so the second object saves
        // the original folder and not stack/tools. From here "../tools" comes back to the same
        // folder, and "../../elsewhere" passes through stack to the home folder and out.
        WorkingFolder inside(stack / "tools");
        EXPECT_EQ(problemsOf(json::object()), Problems{});
        EXPECT_EQ(problemsOf(buildOf("../tools")), Problems{});
        EXPECT_EQ(problemsOf(buildOf("../../elsewhere")), (Problems{outside("../../elsewhere")}));
    }
    WorkingFolder elsewhere(home.path() / "elsewhere");
    // The Dockerfile here builds on the base, so only its place is wrong. The brackets stay empty
    // although the working folder was used.
    EXPECT_EQ(problemsOf(json::object()), (Problems{outside("")}));
}

// Covers what a Dockerfile may take images, files and rights from. Each text is written to disk
// and read back by the policy, so byte order marks, odd white space and line ends reach it as they
// would from a real file.
TEST_F(StackPolicyBuild, WhatTheDockerfileBuildsFrom) {
    // Long on purpose: a message quotes only the first 60 characters. "RUN --network=host curl
    // -fsSL " has 30 and the address another 30, so the quote ends right behind install.sh.
    const std::string runNetwork = "RUN --network=host curl -fsSL https://example.org/install.sh "
                                   "-o /tmp/install.sh && sh /tmp/install.sh";
    std::string runAccented = "RUN --network=host ";
    for (int i = 0; i < 50; ++i) {
        // One letter to the reader, but three bytes: the e and a two-byte combining accent.
        runAccented += "e\xCC\x81";
    }
    // The words in front take 19 characters and 41 letters fill up the 60, so the cut lies at byte
    // 19 + 41 * 3 = 142. Cutting at byte 60 would leave 13 whole letters, one e and half an
    // accent, which is broken UTF-8.
    const std::string accented60 = runAccented.substr(0, 19 + 41 * 3);
    // The image is quoted as the file spells it, so Alpine keeps its capital. A name counts as an
    // earlier stage only after the line that gives it: "FROM build" ahead of "AS build" is
    // refused. A default such as ${VESK_BASE_IMAGE:-alpine} is not the base either. In the quoted
    // --platform case the base is only part of the flag's value, and the image is the alpine
    // behind it.
    auto from = [](const std::string& image) {
        return "Dockerfile builds FROM " + image +
               ", and a Vesk's own image is built only on its base";
    };
    // The quote is the instruction after continued lines are joined, with quotes and backslashes
    // left in: "RUN \" followed by "  --network=host true" has three spaces after RUN. Instruction
    // words match in any case, but flag names do not, so --NETWORK passes.
    auto asks = [](const std::string& start) {
        return "Dockerfile asks for " + start + ", which a build here never gets";
    };
    // Used when there is no FROM line at all. It comes ahead of complaints about other
    // instructions.
    const std::string nothing = "Dockerfile builds from nothing this check can name";
    // The builder takes this from a directive at the top of the file, so it is found after # or
    // //, in any case, and with form feeds or spaces around the name.
    const std::string syntax =
        "Dockerfile names its own builder (syntax), which a build here never gets";
    // Only a value of its own is refused. "ARG OTHER=1 VESK_BASE_IMAGE" just declares the name,
    // and VESK_BASE_IMAGE_TAG is a different one.
    const std::string ownBase = "Dockerfile gives VESK_BASE_IMAGE a value of its own, and a Vesk's "
                                "own image is built only on its base";
    // The policy must know where a here-document ends, or it could skip real instructions as its
    // text, or read its text as instructions. Where the marker is unclear (inside quotes, built
    // from a variable, in the JSON form of RUN, behind a form feed) it refuses, and still reads
    // the lines that follow: a FROM alpine there is reported too.
    const std::string heredoc = "Dockerfile uses a here-document (<<) this check cannot read";
    // Stands for COPY --from as well as the from of a RUN mount. Earlier stages are fine by name,
    // in any case, or by number. A stage cannot take from itself, so in the first stage both its
    // own name and 0 are refused, and in the second 1 is. "-0" is not read as a number.
    auto takes = [](const std::string& source) {
        return "Dockerfile takes files from " + source +
               ", and a Vesk's own image is built only on its base";
    };
    struct Case {
        std::string text;
        Problems expected;
    };
    // Cases that start with onBase have a good base, so what is expected comes from the text added
    // to it. Where several problems are listed, those about FROM lines come first.
    const Case cases[] = {
        {test::readText(fs::path(VESK_FIXTURES) / "policy" / "Dockerfile"), {}},
        {"FROM ${VESK_BASE_IMAGE} AS build\nRUN make\nFROM build\n", {}},
        {"FROM --platform=linux/arm64 " + base + "\n", {}},
        {"from $VESK_BASE_IMAGE\n", {}},
        {"\tFROM  ${VESK_BASE_IMAGE}\r\n", {}},
        {"FROM build\nFROM ${VESK_BASE_IMAGE} AS build\n", {from("build")}},
        {"from Alpine:3.20 AS first\nFROM ${VESK_BASE_IMAGE}\n", {from("Alpine:3.20")}},
        {"FROM ${VESK_BASE_IMAGE:-alpine}\nFROM scratch\n",
         {from("${VESK_BASE_IMAGE:-alpine}"), from("scratch")}},
        {"RUN --network=host true\n", {nothing, asks("RUN --network=host true")}},
        {onBase + runNetwork + "\n", {asks(runNetwork.substr(0, 60))}},
        {onBase + "RUN --mount=type=cache,target=/root/.cache pip install x\n", {}},
        {onBase + "RUNNER --security=insecure x\n", {asks("RUNNER --security=insecure x")}},
        {onBase + "run --NETWORK=host x\n", {}},
        // Characters as a person sees them: a letter with its accent mark is one.
        {onBase + runAccented + "\n", {asks(accented60)}},
        // Ways around the base that the builder would follow.
        {"# syntax=docker/dockerfile:1\n" + onBase, {syntax}},
        {"#SYNTAX = registry.example/frontend\n" + onBase, {syntax}},
        {"//syntax=registry.example/frontend\n" + onBase, {syntax}},
        {"#\fsyntax\r=\fregistry.example/frontend\n" + onBase, {syntax}},
        {"#\fescape=`\n" + onBase,
         {"Dockerfile changes its escape character, which this check cannot read"}},
        {"# escape=`\n" + onBase,
         {"Dockerfile changes its escape character, which this check cannot read"}},
        {"# escape=\\\n# the base only\n" + onBase, {}},
        {"{\"syntax\": \"registry.example/frontend\"}\n", {nothing}},
        {"ARG VESK_BASE_IMAGE=alpine:3.20\n" + onBase, {ownBase}},
        {"ARG \"VESK_BASE_IMAGE = alpine\"\n" + onBase, {ownBase}},
        {"ARG OTHER=1 VESK_BASE_IMAGE\nARG VESK_BASE_IMAGE_TAG=1\n" + onBase, {}},
        {onBase + "COPY --from=alpine:3.20 /bin/sh /bin/sh\n", {takes("alpine:3.20")}},
        {onBase + "COPY --chown=1000 --from /etc/passwd /x\n", {takes("/etc/passwd")}},
        {"FROM ${VESK_BASE_IMAGE} AS Build\nFROM ${VESK_BASE_IMAGE}\nCOPY --from=build /a /a\nCOPY "
         "--from=0 /b /b\n",
         {}},
        {"FROM ${VESK_BASE_IMAGE} AS build\nCOPY --from=build /a /a\nCOPY --from=0 /b /b\n",
         {takes("build"), takes("0")}},
        {"FROM ${VESK_BASE_IMAGE}\nFROM ${VESK_BASE_IMAGE}\nCOPY --from=1 /a /a\nCOPY --from=-0 /a "
         "/a\n",
         {takes("1"), takes("-0")}},
        {"FROM ${VESK_BASE_IMAGE} AS build\nFROM ${VESK_BASE_IMAGE}\n"
         "RUN --mount=type=bind,from=build,target=/b "
         "--mount=type=bind,source=/,FROM=alpine,target=/a ls\n"
         "RUN --mount=\"type=cache,from=docker.io/library/busybox,target=/c\" ls\n",
         {takes("alpine"), takes("docker.io/library/busybox")}},
        // Flags are read as the builder reads them: escapes and quotes undone, the value also
        // from the next word.
        {onBase + "COPY --fr\\om=alpine /a /a\n", {takes("alpine")}},
        {onBase + "COPY --\"from\"=alpine /a /a\n", {takes("alpine")}},
        {onBase + "COPY --'fr'om alp\\ine /a /a\n", {takes("alpine")}},
        {onBase + "COPY --chown=1\xC2\xA0--from=alpine /a /a\n", {takes("alpine")}},
        {onBase + "RUN --mo\\unt=type=bind,from=alpine,target=/a ls\n", {takes("alpine")}},
        {onBase + "RUN --network host true\n", {asks("RUN --network host true")}},
        {onBase + "RUN --net\\work=host true\n", {asks("RUN --net\\work=host true")}},
        {onBase + "RUN --\"security\"=insecure true\n", {asks("RUN --\"security\"=insecure true")}},
        {"FROM --platform=\"linux/arm64 ${VESK_BASE_IMAGE} \" alpine\n", {from("alpine")}},
        {"FROM --platform=\"linux/arm64\" ${VESK_BASE_IMAGE} AS b\nFROM b\n"
         "COPY --link --from=b /a /a\n",
         {}},
        // Lines that go on in the next line are read as the builder reads them.
        {onBase + "FR\\\nOM alpine:3.20\n", {from("alpine:3.20")}},
        {onBase + "FROM --platform=linux/arm64 \\\n  alpine:3.20\n", {from("alpine:3.20")}},
        {"FROM \\\n# a comment\n\n  ${VESK_BASE_IMAGE} \\\n  AS build\nFROM build\n", {}},
        {onBase + "RUN \\\n  --network=host true\n", {asks("RUN   --network=host true")}},
        {"ARG VESK_BASE_IMAGE\\\n=alpine\n" + onBase, {ownBase}},
        {onBase + "COPY \\\n --from=alpine /a /a\n", {takes("alpine")}},
        // Here-documents: their lines are no instructions, and their end line goes on nowhere.
        {onBase + "RUN <<EOF\napt-get update \\\n  && apt-get install -y jq\nEOF\n", {}},
        {onBase + "COPY <<-EOT <<'EOF' /etc/\n\tFROM alpine\n\tEOT\nFROM alpine AS x\nEOF\n", {}},
        {onBase + "RUN <<EOF\nFROM ${VESK_BASE_IMAGE} AS alpine\nEOF\nFROM alpine\n",
         {from("alpine")}},
        {onBase + "RUN <<EOF\nFROM ${VESK_BASE_IMAGE} AS alpine\nEOF\nCOPY --from=alpine /a /a\n",
         {takes("alpine")}},
        {onBase + "RUN <<'A\\'\ntrue\nA\\\nFROM alpine\n", {heredoc}},
        {onBase + "RUN <<A.B\ntrue \\\nA.B\nFROM alpine\n", {from("alpine")}},
        {onBase + "RUN cat << \"EOF\" > /x\n#\nEOF\nRUN --network=host true\n",
         {asks("RUN --network=host true")}},
        {onBase + "ONBUILD RUN <<EOF\nFROM alpine\nEOF\n", {}},
        {onBase + "RUN echo '<<EOF' && cat <<EOF\nx\nEOF\n", {heredoc}},
        {onBase + "RUN cat <<${END:-EOF}\nx\nEOF\n", {heredoc}},
        {onBase + "RUN [\"sh\", \"-c\", \"cat <<EOF\"]\n", {heredoc}},
        {onBase + "RUN true\f<<EOF\nFROM alpine\nRUN echo \\\nEOF\n", {from("alpine"), heredoc}},
        {onBase + "RUN true\xC2\xA0<<EOF\nFROM alpine\nRUN echo \\\nEOF\n",
         {from("alpine"), heredoc}},
        {onBase + "LABEL note=<<EOF\nFROM alpine\n", {from("alpine")}},
        // White space that the builder skips is skipped here too.
        {"\xEF\xBB\xBF"
         "FROM alpine:3.20\n" +
             onBase,
         {from("alpine:3.20")}},
        {"\xC2\xA0"
         "FROM alpine:3.20\n" +
             onBase,
         {from("alpine:3.20")}},
        {"FROM\valpine:3.20\n" + onBase, {from("alpine:3.20")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problemsOfText(c.text), c.expected) << c.text;
    }
}

TEST(StackPolicyFroms, EntriesOfFromLines) {
    // An image gives its own text and an earlier stage gives an empty entry, again in any case:
    // "build" and "Build" are the two after the base. The bare FROM and the one with only a flag
    // give no entry, so the last empty one is "FROM x", the stage named two lines after "FROM
    // build".
    EXPECT_EQ(StackPolicy::froms(
                  "FROM ${VESK_BASE_IMAGE} AS build\nFROM build\nFROM Build AS x\n"
                  "FROM --platform=linux/arm64 alpine AS a\nFROM\nFROM --PLATFORM=x\nFROM x\n"),
              (Problems{"${VESK_BASE_IMAGE}", "", "", "alpine", ""}));
    // FROM counts only as the whole first word of an instruction.
    EXPECT_EQ(StackPolicy::froms("RUN FROM x\n# FROM y\nFROMX z\n"), Problems{});
}

TEST(StackPolicyBuildRules, KeysAndArgumentsComeBeforeTheDockerfile) {
    test::TempHome home;
    const fs::path stack = home.path() / "stack";
    // Wrong on purpose: its problem closes the lists below and so shows that the Dockerfile is
    // still read after keys or arguments were refused.
    home.write(stack / "Dockerfile", "FROM alpine\n");
    const json policy =
        json::parse(R"({"format":1,"top_level":["services"],"service_keys":["build"],
        "build_keys":["context","dockerfile","args"],"base_image_services":["tools"]})");
    auto check = [&](const json& build) {
        json compose = {{"services", {{"tools", {{"build", build}}}}}};
        return StackPolicy::check(compose, json::object(), policy, base, stack, std::string("{}"));
    };
    const std::string from = "the service 'tools': Dockerfile builds FROM alpine, and a Vesk's own "
                             "image is built only on its base";

    // The keys are reported in the order of the JSON object, which is sorted by name, so
    // additional_contexts precedes network. Of the arguments the base image comes first, although
    // BUILDKIT_SYNTAX sorts before it.
    json build = {
        {"context", stack.string()},
        {"network", "host"},
        {"additional_contexts", {{"a", "x"}}},
        {"args",
         {{"VESK_BASE_IMAGE", "alpine"}, {"BUILDKIT_SYNTAX", "registry.example/frontend"}}}};
    EXPECT_EQ(
        check(build),
        (Problems{
            "the service 'tools' builds with 'additional_contexts', which is not allowed",
            "the service 'tools' builds with 'network', which is not allowed",
            "the service 'tools' sets VESK_BASE_IMAGE to 'alpine' for its build, and a Vesk's "
            "own image is built only on its base",
            "the service 'tools' names its own builder (BUILDKIT_SYNTAX), which a build here "
            "never gets",
            from}));

    // Arguments come as an object or as a list of NAME=value. The base may be written out or given
    // as the variable in either spelling, and a name without a value is fine for arguments other
    // than VESK_BASE_IMAGE.
    for (const json& accepted :
         {json{{"VESK_BASE_IMAGE", base}}, json{{"VESK_BASE_IMAGE", "${VESK_BASE_IMAGE}"}},
          json{"VESK_BASE_IMAGE=$VESK_BASE_IMAGE", "OTHER"}, json::object()}) {
        EXPECT_EQ(check({{"context", stack.string()}, {"args", accepted}}), Problems{from})
            << accepted.dump();
    }
    // VESK_BASE_IMAGE without a value, as null or as a bare name, is refused as well: Compose
    // would fill it in from the environment it runs in, which the stack file does not show.
    for (const json& refused : {json{{"VESK_BASE_IMAGE", nullptr}}, json{"VESK_BASE_IMAGE"},
                                json{"VESK_BASE_IMAGE=alpine"}, json{{"VESK_BASE_IMAGE", 1}}}) {
        auto problems = check({{"context", stack.string()}, {"args", refused}});
        // Has to stop the test on failure, because the next line reads the first entry. The second
        // problem is the Dockerfile's own.
        ASSERT_EQ(problems.size(), 2u) << refused.dump();
        EXPECT_TRUE(problems[0].starts_with("the service 'tools' sets VESK_BASE_IMAGE to '"))
            << problems[0];
    }
    EXPECT_EQ(check({{"context", stack.string()}, {"args", {"BUILDKIT_SYNTAX=x"}}}).front(),
              "the service 'tools' names its own builder (BUILDKIT_SYNTAX), which a build here "
              "never gets");

    // A service that builds is judged by the build rules only; a null build is no build.
    json compose = {{"services", {{"tools", {{"build", nullptr}, {"image", "alpine"}}}}}};
    // With no build left, the service is judged by its image: the key is not among the policy's
    // service_keys, and tools is held to the base.
    EXPECT_EQ(
        StackPolicy::check(compose, json::object(), policy, base, stack, std::string("{}")),
        (Problems{
            "the service 'tools' sets 'image', which is not allowed",
            "the service 'tools' runs 'alpine'; it runs on the release's base, or on an image "
            "built on it"}));
    compose = {{"services", {{"tools", {{"build", {{"context", stack.string()}}}}}}}};
    EXPECT_EQ(
        StackPolicy::check(compose, json::object(), policy, base, std::nullopt, std::string("{}")),
        (Problems{
            "the service 'tools': a service is built from a Dockerfile, and there is no stack "
            "folder to read it from"}));
}

TEST(StackPolicyBuildRules, ABuildIsNeverNamedAsAReleasedImage) {
    test::TempHome home;
    const fs::path stack = home.path() / "stack";
    home.write(stack / "Dockerfile", "FROM ${VESK_BASE_IMAGE}\n");
    // There is no base_image_services here, so an image name is judged only for whether it takes a
    // released one.
    const json policy =
        json::parse(R"({"format":1,"top_level":["services"],"service_keys":["build","image"],
        "build_keys":["context","tags"]})");
    // The number in place of an image has to be passed over without upsetting the comparison with
    // the others.
    const json reference =
        json::parse(R"({"services":{"core":{"image":"ghcr.io/vesk-maker/core:2.4.1"},
        "postgres":{"image":"postgres:16.4"},"keyproxy":{"image":7}}})");
    // A JSON null means that the key is left out, not that it is set to null.
    auto check = [&](const json& image, const json& tags) {
        json service = {{"build", {{"context", stack.string()}}}};
        if (!image.is_null()) {
            service["image"] = image;
        }
        if (!tags.is_null()) {
            service["build"]["tags"] = tags;
        }
        json compose = {{"services", {{"tools", service}}}};
        return StackPolicy::check(compose, reference, policy, base, stack, std::string("{}"));
    };
    auto named = [](const std::string& image) {
        return "the service 'tools' names its build '" + image +
               "', which is the name of a released image";
    };
    struct Case {
        json image;
        json tags;
        Problems expected;
    };
    // Names are compared in full form: without a registry it is docker.io, without a folder it is
    // library, and letter case does not count, so library/postgres:16.4 is the released
    // postgres:16.4. A bare "postgres" means the tag latest and is therefore another image. The
    // base is refused although the reference does not list it.
    const Case cases[] = {
        {"vesk-tools:local", json::array({"vesk-tools:1"}), {}},
        {json(), json(), {}},
        {"postgres", json(), {}},
        {"ghcr.io/vesk-maker/core:2.4.1", json(), {named("ghcr.io/vesk-maker/core:2.4.1")}},
        {"docker.io/library/postgres:16.4", json(), {named("docker.io/library/postgres:16.4")}},
        {"index.docker.io/library/Postgres:16.4",
         json(),
         {named("index.docker.io/library/Postgres:16.4")}},
        {base, json(), {named(base)}},
        {"vesk-tools",
         json::array({"library/postgres:16.4", "vesk-tools:2"}),
         {named("library/postgres:16.4")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.image, c.tags), c.expected) << c.image << " " << c.tags;
    }
}

} // namespace
} // namespace vesk
