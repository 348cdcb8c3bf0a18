// Random mutations of stack files, models, policies and Dockerfiles: the check must end, must not
// crash, must never allow a file that holds a refused word, and must refuse the shapes that reach
// what the policy protects whatever else the file holds. The seeds are fixed, so a failure comes
// back on every run.

#include "core/stack/StackPolicy.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The base image reference handed to the checks as the one an image may be built on. tokens() also
// offers it, so mutated files can hold the accepted reference in unexpected places.
const std::string base = "ghcr.io/vesk-maker/base:2.4.1";

// Reads a policy fixture and puts the real stack folder in place of each @STACK@ mark, because the
// folder is known only once the temporary home exists. The fixtures' absolute paths therefore
// point at files that the fixture constructor writes.
std::string sample(const std::string& name, const fs::path& stack) {
    std::string text = test::readText(fs::path(VESK_FIXTURES) / "policy" / name);
    for (size_t at = text.find("@STACK@"); at != std::string::npos; at = text.find("@STACK@", at)) {
        // 7 is the length of "@STACK@". The next search starts at the same offset, which now holds
        // the inserted path.
        text.replace(at, 7, stack.string());
    }
    return text;
}

// A seeded source of damaged text and odd JSON. All draws come from one generator, so adding,
// removing or reordering a single draw changes every input that follows it in the same test.
class Mutator {
public:
    Mutator(std::uint64_t seed, std::vector<std::string> tokens)
        : random_(seed), tokens_(std::move(tokens)) {}

    // Gives a number from 0 to n - 1. The distribution includes both ends, hence n - 1, and the
    // zero case must be caught first because 0 - 1 would wrap round to the largest size_t.
    size_t below(size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
    }
    // chance(30) is true for the draws 0 to 29 out of 0 to 99, so chance(0) never holds and
    // chance(100) always does.
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

    // The token list must not be empty: below(0) gives 0, and there would be no element 0 to read.
    std::string token() { return tokens_[below(tokens_.size())]; }

    // Applies the given number of random edits, each to the result of the one before. Nothing
    // keeps the text valid UTF-8, JSON or YAML, so callers must expect any bytes, NULs included.
    std::string bytes(std::string text, int rounds) {
        for (int i = 0; i < rounds; ++i) {
            // The + 1 lets the position be the very end, so an insertion can also append, and an
            // empty text still yields the valid position 0.
            size_t at = below(text.size() + 1);
            switch (below(7)) {
            case 0:
                if (!text.empty()) {
                    text[below(text.size())] = static_cast<char>(below(256));
                }
                break;
            case 1:
                text.insert(at, token());
                break;
            case 2:
                // Removes 0 to 15 bytes. erase stops at the end of the text, so the count needs no
                // limit here.
                text.erase(at, below(16));
                break;
            case 3:
                if (!text.empty()) {
                    size_t from = below(text.size());
                    // Repeats up to 63 bytes of the text elsewhere in it, which gives duplicate
                    // keys, lines and brackets. substr makes its own copy, so inserting into the
                    // same string does not disturb the source.
                    text.insert(at, text.substr(from, below(64)));
                }
                break;
            case 4:
                text.insert(at, 1, static_cast<char>(below(256)));
                break;
            case 5:
                // Cuts the text off at the position. It can only shorten: a position equal to the
                // size changes nothing, and 0 empties the text.
                text.resize(at);
                break;
            default:
                // Inserts a run of 0 to 7 copies of one character that means something to YAML,
                // JSON or a Dockerfile. The literal holds exactly 12 characters, so below(12) must
                // change along with it.
                text.insert(at, std::string(below(8), "\\!%\n\r\"{}[]:,"[below(12)]));
                break;
            }
        }
        return text;
    }

    // Builds a random JSON value. Cases 0 to 6 are scalars and the rest are containers, whose
    // members are built with depth - 1. At depth 0 only the seven scalar cases can be drawn, which
    // is what ends the recursion.
    json value(int depth) {
        switch (below(depth > 0 ? 10 : 7)) {
        case 0:
            return nullptr;
        case 1:
            return chance(50);
        case 2: {
            // Limits of the integer range and values around ports: 65536 is one more than the
            // highest port, so code that narrows to 16 bits would read it as 0.
            const std::int64_t numbers[] = {0, 1, -1, 80, 443, 8420, 65536, INT64_MAX, INT64_MIN};
            return numbers[below(std::size(numbers))];
        }
        case 3: {
            // Whole numbers held as floats, such as 443.0, and values that no integer type can
            // take. Infinity and NaN exist only in the in-memory model, as dump() writes both as
            // null.
            const double floats[] = {0.0,         -0.0, 1.0,
                                     443.0,       1.5,  1e300,
                                     -1e-300,     1e19, std::numeric_limits<double>::infinity(),
                                     std::nan("")};
            return floats[below(std::size(floats))];
        }
        case 4:
            // The top three unsigned 64-bit values do not fit a signed one, so reading them as
            // int64_t would turn them negative.
            return std::numeric_limits<std::uint64_t>::max() - below(3);
        case 5:
            // One time in five the token is damaged as well, so a string may hold invalid UTF-8.
            // dump() throws on that by default, which is why models are dumped with the replace
            // handler before they are used as text.
            return chance(20) ? bytes(token(), 2) : token();
        case 6:
            return token();
        case 7: {
            json list = json::array();
            for (size_t i = below(5); i > 0; --i) {
                list.push_back(value(depth - 1));
            }
            return list;
        }
        default: {
            json object = json::object();
            // Up to five members are drawn, but the object may end up with fewer, because a token
            // drawn twice overwrites its earlier value.
            for (size_t i = below(6); i > 0; --i) {
                object[token()] = value(depth - 1);
            }
            return object;
        }
        }
    }

    // A copy of the value with some members replaced, removed or added.
    json mutated(json value, int rounds) {
        // Each round walks down from the root to a random node, then changes that node. Later
        // rounds see the earlier changes, so they can also work inside a value that was just
        // added.
        for (int i = 0; i < rounds; ++i) {
            json* at = &value;
            // The walk goes on with a chance of 75 in 100 at each level, to at most six levels,
            // and stops at scalars and empty containers. The root itself can be the node: for a
            // filled container it is replaced outright in 25% times 70%, or 17.5%, of the rounds.
            for (int depth = 0;
                 depth < 6 && (at->is_object() || at->is_array()) && !at->empty() && chance(75);
                 ++depth) {
                auto it = at->begin();
                std::advance(it, static_cast<long>(below(at->size())));
                at = &*it;
            }
            // A container gains a member 30 times in 100. In the other cases, and for all scalars,
            // the node is overwritten. The parameter hides the method of the same name, so the
            // calls below need this->value.
            if (at->is_object() && chance(30)) {
                (*at)[token()] = this->value(3);
            } else if (at->is_array() && chance(30)) {
                at->push_back(this->value(3));
            } else {
                *at = this->value(3);
            }
        }
        return value;
    }

private:
    // The standard fixes the output of this engine but not how uniform_int_distribution uses it,
    // so the same seed may give other inputs with another standard library.
    std::mt19937_64 random_;
    std::vector<std::string> tokens_;
};

// Gives each test a stack folder on disk, the parsed fixtures and the checkers shared by the
// tests. GoogleTest builds a new fixture for each test, so files changed by one test do not reach
// the next.
class StackPolicySlow : public ::testing::Test {
protected:
    StackPolicySlow() {
        home.write(stack / "compose.yml", sample("compose.yml", stack));
        home.write(stack / "tools" / "Dockerfile", sample("Dockerfile", stack));
        home.write(home.path() / "elsewhere" / "Dockerfile", "FROM alpine\n");
        // Paths that are awkward to resolve: a link that leaves the stack folder, a link to
        // nothing, a link to itself, and a named pipe, where a plain open for reading would wait
        // for a writer and hang the test. tokens() lists them all so that mutated models can point
        // at them.
        fs::create_symlink(home.path() / "elsewhere", stack / "out");
        fs::create_symlink(stack / "nowhere", stack / "dangling");
        fs::create_symlink(stack / "loop", stack / "loop");
        ::mkfifo((stack / "pipe").c_str(), 0600);
        policy = json::parse(sample("policy.json", stack));
        reference = json::parse(sample("reference.json", stack));
        clean = json::parse(sample("own-clean.json", stack));
        // The words come from the same policy that check() is given, so the expectations follow
        // the fixture when its list changes.
        words = StackPolicy::strings(policy["refused_words"]);
    }

    // The vocabulary for mutations: keys and values of compose files and policies, paths inside
    // and outside the stack, and Dockerfile lines. Some sit just past a limit, such as a
    // 64-character host label where DNS allows 63, or the stack path plus "-other", which shares
    // the prefix without being inside. The NUL is built with a count because the literal "\0"
    // would convert to an empty string.
    std::vector<std::string> tokens() const {
        std::vector<std::string> list{"services",
                                      "networks",
                                      "volumes",
                                      "name",
                                      "include",
                                      "x-a",
                                      "build",
                                      "context",
                                      "dockerfile",
                                      "args",
                                      "VESK_BASE_IMAGE",
                                      "BUILDKIT_SYNTAX",
                                      "image",
                                      "ports",
                                      "published",
                                      "target",
                                      "host_ip",
                                      "environment",
                                      "VESK_PUBLIC_DOMAIN",
                                      "env_file",
                                      "path",
                                      "privileged",
                                      "network_mode",
                                      "pid",
                                      "cap_add",
                                      "security_opt",
                                      "logging",
                                      "driver",
                                      "restart",
                                      "internal",
                                      "external",
                                      "ipam",
                                      "type",
                                      "source",
                                      "read_only",
                                      "volume",
                                      "subpath",
                                      "core",
                                      "worker",
                                      "tools",
                                      "relay",
                                      "code",
                                      "data",
                                      "inner",
                                      "default",
                                      "protected_services",
                                      "public_ports",
                                      "needs",
                                      "published_host_ips",
                                      "volume_types",
                                      "protected_volumes",
                                      "build_keys",
                                      "service_keys",
                                      "127.0.0.1",
                                      "0.0.0.0",
                                      "443",
                                      "443-444",
                                      "-1",
                                      "",
                                      " ",
                                      "ro",
                                      "bind",
                                      "tmpfs",
                                      "/var/run/docker.sock",
                                      "on-failure:3",
                                      "CAP_SYS_ADMIN",
                                      "host",
                                      base,
                                      "${VESK_BASE_IMAGE}",
                                      "home.example.org",
                                      std::string(300, 'a') + ".org",
                                      std::string(64, '-') + ".example.org",
                                      stack.string(),
                                      (stack / "tools").string(),
                                      (stack / "out").string(),
                                      (stack / "dangling").string(),
                                      (stack / "loop").string(),
                                      (stack / "pipe").string(),
                                      (stack / "..").string(),
                                      (stack / "tools" / ".." / ".." / "elsewhere").string(),
                                      stack.string() + "-other",
                                      "../elsewhere/Dockerfile",
                                      "pipe",
                                      "https://example.org/x.git",
                                      "\\u0041",
                                      "!!str",
                                      "%TAG",
                                      "\xEF\xBB\xBF",
                                      std::string(1, '\0'),
                                      "\xC0\xAF",
                                      "\xFF",
                                      "FROM alpine\n",
                                      "FR\\\nOM alpine\n",
                                      "# syntax=x\n",
                                      "RUN --network=host x\n",
                                      "COPY --from=alpine / /\n",
                                      "ARG VESK_BASE_IMAGE=x\n",
                                      "RUN <<EOF\n",
                                      "COPY <<-'X' <<\"Y\" /\n",
                                      "\nEOF\n",
                                      "\tX\n",
                                      "COPY --fr\\om=alpine / /\n",
                                      "COPY --\"from\"=alpine / /\n",
                                      "RUN --mo\\unt=type=bind,from=alpine,target=/a ls\n",
                                      "RUN --network host x\n",
                                      "FROM --platform=\"x ${VESK_BASE_IMAGE} \" alpine\n",
                                      "aliases",
                                      "links",
                                      "external_links",
                                      "ipv4_address",
                                      "mac_address",
                                      "driver_opts",
                                      "postgres",
                                      "keyproxy",
                                      "evil:keyproxy",
                                      "8420",
                                      "8000-9000",
                                      "${POSTGRES_PASSWORD}",
                                      "$POSTGRES_PASSWORD",
                                      "$$",
                                      "${VESK_INSTALL_CODE}",
                                      "q7Xm2VbL9sTe-k4",
                                      std::string(5000, '\\'),
                                      std::string(4000, '!') + "\n%TAG"};
        // Adds the refused words themselves; without them the random edits would seldom produce
        // one, and the checks for them would have little to test.
        list.insert(list.end(), words.begin(), words.end());
        return list;
    }

    // Whether the problems show the refused word (or refuse the bytes as not plain text).
    bool refusesWord(const std::vector<std::string>& problems, const std::string& word) const {
        // The whole message is compared, not a part of it, so a change of wording in StackPolicy
        // must be made here too. The plain-text message counts for any word, as it refuses the
        // file as a whole.
        for (const auto& problem : problems) {
            if (problem == "the stack file is not plain UTF-8 text" ||
                problem == "the stack file uses '" + word +
                               "', which reads another file of the machine into it") {
                return true;
            }
        }
        return false;
    }

    void expectRefusedWords(const std::string& bytes,
                            const std::vector<std::string>& problems) const {
        for (const auto& word : words) {
            // Searches the raw bytes, so a word counts wherever it stands, even in a comment, a
            // key or broken syntax.
            if (bytes.find(word) != std::string::npos) {
                ASSERT_TRUE(refusesWord(problems, word))
                    << "the word " << word << " passed in "
                    << json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
            }
        }
    }

    // Whether compose would fill the variable into the text: its name after an odd run of
    // dollar signs, with or without a brace, and no name character right after it.
    static bool fillsIn(const std::string& text, const std::string& variable) {
        // Looks at each occurrence in turn, since an early one may be harmless and a later one
        // not.
        for (size_t at = text.find(variable); at != std::string::npos;
             at = text.find(variable, at + 1)) {
            size_t end = at + variable.size();
            // A longer name is another variable: $POSTGRES_PASSWORD_FILE does not fill in
            // POSTGRES_PASSWORD. The cast matters because isalnum is undefined for negative char
            // values, which bytes above 127 can be.
            if (end < text.size() &&
                (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
                continue;
            }
            size_t before = at;
            // Steps over one opening brace so that the count starts at the dollar signs. The
            // closing brace is not looked for, so an unfinished ${NAME counts as well.
            if (before > 0 && text[before - 1] == '{') {
                --before;
            }
            size_t dollars = 0;
            while (dollars < before && text[before - 1 - dollars] == '$') {
                ++dollars;
            }
            // Two dollar signs stand for one literal dollar. $${NAME} has two and stays text,
            // while $$${NAME} has three: a literal dollar, then the variable.
            if (dollars % 2 == 1) {
                return true;
            }
        }
        return false;
    }

    // Whether the line after the line feed at `at` goes on the instruction before it: the last
    // line before it that is neither empty nor a comment ends in a backslash.
    static bool continuesInto(const std::string& text, size_t at) {
        size_t end = at;
        while (end > 0) {
            // The search starts at end - 1 to pass over the line feed at `end` itself. The loop
            // condition keeps end above 0, so this cannot wrap.
            const size_t start = text.rfind('\n', end - 1);
            const size_t from = start == std::string::npos ? 0 : start + 1;
            std::string line = text.substr(from, end - from);
            // Blanks and a carriage return after the backslash do not end the continuation, so
            // they are dropped before the last character is looked at.
            while (!line.empty() &&
                   (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
                line.pop_back();
            }
            const size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] != '#') {
                return line.back() == '\\';
            }
            // The first line of the text has been looked at and was empty or a comment, so there
            // is no instruction to go on.
            if (start == std::string::npos) {
                return false;
            }
            end = start;
        }
        return false;
    }

    // Wants the exact message, so a test cannot pass because the file was refused for some other
    // reason.
    static bool shows(const std::vector<std::string>& problems, const std::string& problem) {
        return std::find(problems.begin(), problems.end(), problem) != problems.end();
    }

    test::TempHome home;
    // Must stay below home: members are initialised in the order they are declared, and this one
    // calls home.path().
    fs::path stack = home.path() / "stack";
    json policy;
    json reference;
    json clean;
    std::vector<std::string> words;
};

// Checks three promises on damaged text: a refused word is reported, a filled-in database password
// is reported, and check() puts the findings of textProblems() first.
TEST_F(StackPolicySlow, ArbitraryBytesNeverPassARefusedWord) {
    Mutator mutate(0x5eed0001, tokens());
    // The rounds take these in turn. The empty one makes every fourth round build its text from
    // inserted pieces alone.
    const std::string seeds[] = {sample("compose.yml", stack), clean.dump(2), reference.dump(), ""};
    for (int round = 0; round < 2500; ++round) {
        const std::string bytes =
            mutate.bytes(seeds[round % std::size(seeds)], 1 + static_cast<int>(mutate.below(12)));
        // The bytes also stand for the model when they read as JSON.
        json model = json::parse(bytes, nullptr, false);
        // Parsing without exceptions yields a discarded value for broken JSON. The clean model
        // then takes its place, so the text is still checked on those rounds.
        if (model.is_discarded()) {
            model = clean;
        }
        const auto problems = StackPolicy::check(model, reference, policy, base, stack, bytes);
        expectRefusedWords(bytes, problems);
        // The release hands out no database password by name: no file may fill it in.
        if (fillsIn(bytes, "POSTGRES_PASSWORD")) {
            ASSERT_TRUE(shows(problems, "the stack file fills in the secret POSTGRES_PASSWORD, "
                                        "which only the release's own services may read"))
                << json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
        }
        // The text problems lead the list.
        const auto textProblems = StackPolicy::textProblems(bytes, words);
        // The sizes are compared first because the three-iterator form of std::equal reads as many
        // elements from the second list as the first one has.
        ASSERT_LE(textProblems.size(), problems.size());
        ASSERT_TRUE(std::equal(textProblems.begin(), textProblems.end(), problems.begin()));
    }
}

// Varies all inputs of check() at once, including absent ones. Apart from the refused words no
// verdict is expected: the test fails if a call throws, crashes or hangs.
TEST_F(StackPolicySlow, ArbitraryModelsPoliciesAndFoldersNeverFail) {
    Mutator mutate(0x5eed0002, tokens());
    for (int round = 0; round < 2500; ++round) {
        // Seven in ten models stay close to a valid file and so can get past the first shape
        // checks; the others are arbitrary and need not even be objects.
        const json model = mutate.chance(70)
                               ? mutate.mutated(clean, 1 + static_cast<int>(mutate.below(6)))
                               : mutate.value(5);
        const json ref = mutate.chance(80) ? reference : mutate.mutated(reference, 2);
        const json pol = mutate.chance(60)
                             ? policy
                             : mutate.mutated(policy, 1 + static_cast<int>(mutate.below(4)));
        // The file stays as written until a later round replaces it, so a failing round may depend
        // on a Dockerfile left by an earlier one.
        if (mutate.chance(30)) {
            home.write(
                stack / "tools" / "Dockerfile",
                mutate.bytes(sample("Dockerfile", stack), 1 + static_cast<int>(mutate.below(8))));
        }
        std::optional<fs::path> folder;
        if (mutate.chance(85)) {
            folder = stack;
        }
        std::optional<std::string> text;
        if (mutate.chance(50)) {
            text = model.dump(-1, ' ', false, json::error_handler_t::replace);
            // After these edits the text and the model may disagree, so check() cannot count on
            // one describing the other.
            if (mutate.chance(30)) {
                text = mutate.bytes(*text, 2);
            }
        }
        // Now and then the same file resolved with stack.env, a value of it mutated too.
        std::optional<StackPolicy::StackSecrets> secrets;
        if (mutate.chance(40)) {
            // The value "postgres" is also a token, so mutated models can hold it by chance, and
            // the empty value covers a secret that is set to nothing.
            secrets = StackPolicy::StackSecrets{
                .names = {"POSTGRES_PASSWORD", "VESK_PORT"},
                .values = {{"POSTGRES_PASSWORD", "postgres"}, {"VESK_INSTALL_CODE", ""}},
                .own = mutate.chance(70) ? mutate.mutated(model, 1) : mutate.value(4),
                .reference = ref};
        }
        const auto problems = StackPolicy::check(model, ref, pol, mutate.chance(90) ? base : "",
                                                 folder, text, secrets ? &*secrets : nullptr);
        if (text) {
            // Reads the words from the policy of this round, which may be mutated, not from the
            // fixture's list. The key is tested first because operator[] on a const json requires
            // it to exist.
            auto refused = StackPolicy::strings(
                pol.is_object() && pol.contains("refused_words") ? pol["refused_words"] : json());
            for (const auto& word : refused) {
                if (text->find(word) != std::string::npos) {
                    bool shown = false;
                    for (const auto& problem : problems) {
                        shown = shown || problem == "the stack file is not plain UTF-8 text" ||
                                problem == "the stack file uses '" + word +
                                               "', which reads another file of the machine into it";
                    }
                    ASSERT_TRUE(shown) << word;
                }
            }
        }
        // The values must never fail on what they are given either.
        (void)StackPolicy::canonical(model);
        (void)StackPolicy::strings(model);
        (void)StackPolicy::names(model);
        (void)StackPolicy::envFiles(model);
    }
}

// Writes damaged Dockerfiles to disk and checks two things: a plain FROM of another image is
// refused, and flags in unusual spellings get their exact message.
TEST_F(StackPolicySlow, ArbitraryDockerfilesNeverFail) {
    Mutator mutate(0x5eed0003, tokens());
    const json build = {{"context", (stack / "tools").string()}};
    const std::string takes = "Dockerfile takes files from alpine, and a Vesk's own image is "
                              "built only on its base";
    // Each line is paired with the problem it must raise. The same lines are among the tokens, so
    // they can also turn up in rounds that do not insert one on purpose.
    const std::pair<std::string, std::string> harmful[] = {
        {"COPY --fr\\om=alpine / /", takes},
        {"COPY --\"from\"=alpine / /", takes},
        {"RUN --mo\\unt=type=bind,from=alpine,target=/a ls", takes},
        {"RUN --network host x",
         "Dockerfile asks for RUN --network host x, which a build here never gets"},
        {"FROM --platform=\"x ${VESK_BASE_IMAGE} \" alpine",
         "Dockerfile builds FROM alpine, and a Vesk's own image is built only on its base"},
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text =
            mutate.bytes(round % 2 ? sample("Dockerfile", stack) : std::string("FROM "),
                         1 + static_cast<int>(mutate.below(10)));
        if (round % 3 == 0) {
            // One of the harmful lines at the start of a line somewhere.
            const std::string& line = harmful[mutate.below(std::size(harmful))].first;
            // Finds the line feed at or before a random position, so the line goes in at the start
            // of a line. If there is none, a line feed is added at the end and the line goes after
            // it.
            size_t at = text.rfind('\n', mutate.below(text.size() + 1));
            if (at == std::string::npos) {
                text += "\n";
                at = text.size() - 1;
            }
            text.insert(at + 1, line + "\n");
        }
        home.write(stack / "tools" / "Dockerfile", text);
        const auto problems = StackPolicy::dockerfileProblems(build, base, stack);
        (void)StackPolicy::froms(text);
        // A Dockerfile that names another image in a plain FROM line (outside any
        // here-document) never passes.
        if (text.find("\nFROM alpine\n") != std::string::npos &&
            text.find("<<") == std::string::npos) {
            ASSERT_FALSE(problems.empty()) << text;
        }
        // Flags spelled with escapes, quotes or a blank are what they mean to the builder, when
        // the line is an instruction of its own (and the file is read at all).
        if (text.find("<<") != std::string::npos || text.find("escape") != std::string::npos ||
            problems == std::vector<std::string>{
                            "its Dockerfile is not in the stack's own folder (Dockerfile)"}) {
            continue;
        }
        for (const auto& [line, problem] : harmful) {
            // Stepping by one character lets matches share a line feed. In two copies of a line in
            // a row, the line feed that ends the first also begins the second, and both are looked
            // at.
            for (size_t at = text.find("\n" + line + "\n"); at != std::string::npos;
                 at = text.find("\n" + line + "\n", at + 1)) {
                // After a backslash the line is only more text of the previous instruction, so its
                // own problem is not expected.
                if (!continuesInto(text, at)) {
                    ASSERT_TRUE(shows(problems, problem))
                        << problem << " in\n"
                        << text << "\nbut only\n"
                        << json(problems).dump(1, ' ', false, json::error_handler_t::replace);
                }
            }
        }
    }
}

// Plants one known harmful shape in a mutated model and expects its exact message among the
// problems, however many others the mutations cause.
TEST_F(StackPolicySlow, HarmfulShapesAreRefusedWhateverElseTheFileHolds) {
    Mutator mutate(0x5eed0004, tokens());
    const std::string given = ", a name that is the release's to give";
    for (int round = 0; round < 2000; ++round) {
        json model = mutate.mutated(clean, 1 + static_cast<int>(mutate.below(6)));
        // Mutation may have replaced the root, the services or the service with something else.
        // Each is made an object again, since the shape needs a place to stand; operator[] adds a
        // missing key as null, which the checks then replace.
        if (!model.is_object()) {
            model = json::object();
        }
        if (!model["services"].is_object()) {
            model["services"] = json::object();
        }
        // core is not among the names, because publishing port 8420 is allowed to core and that
        // shape would then raise no problem.
        const char* names[] = {"own", "tools", "relay", "worker"};
        const std::string name = names[mutate.below(std::size(names))];
        json& service = model["services"][name];
        if (!service.is_object()) {
            service = json::object();
        }
        const std::string label = "the service '" + name + "'";
        std::string expected;
        std::optional<std::string> text;
        std::optional<StackPolicy::StackSecrets> secrets;
        const std::string closing = ", which only the release's own services may read";
        // Nine shapes take turns; remainder 4 has no case of its own and lands in the default.
        // Each case overwrites the whole member it uses, so nothing the mutations left there can
        // alter the expected message.
        switch (round % 9) {
        case 0:
            service["networks"] = {{"default", {{"aliases", {"keyproxy"}}}}};
            expected = label + " answers to 'keyproxy' on the network 'default'" + given;
            break;
        case 1:
            service["networks"] = {{"inner", {{"ipv4_address", "172.18.0.9"}}}};
            expected = label + " sets 'ipv4_address' on the network 'inner', which is not allowed";
            break;
        case 2:
            service["ports"] = {{{"target", 5432}}};
            expected = label + " publishes its port 5432 on every address, on a random port; "
                               "only 127.0.0.1 is allowed";
            break;
        case 3:
            // The address is the allowed one and the port is fixed, so what is left to refuse is
            // the port number.
            service["ports"] = {{{"host_ip", "127.0.0.1"}, {"target", 80}, {"published", "8420"}}};
            expected = label + " publishes port 8420, which only core may";
            break;
        case 5:
            // A null value names the variable without giving it one, so compose takes the value
            // from its own environment. The build argument without "=" in the next case works the
            // same way.
            service["environment"] = {{"POSTGRES_PASSWORD", nullptr}};
            expected = label + " takes POSTGRES_PASSWORD from stack.env by name (environment)" +
                       closing;
            break;
        case 6:
            service["build"] = {{"context", "."}, {"args", {"VESK_INSTALL_CODE"}}};
            expected = label + " takes VESK_INSTALL_CODE from stack.env by name (build args)" +
                       closing;
            break;
        case 7:
            model["secrets"] = {{"s", {{"environment", "POSTGRES_PASSWORD"}}}};
            expected = "the stack file's secret 's' takes POSTGRES_PASSWORD from stack.env "
                       "(environment)" + closing;
            break;
        case 8: {
            // The file resolved with stack.env: the value in a label, under a key of its own.
            json values = model;
            values["services"][name]["labels"] = {{"x-" + std::to_string(round), "pw-canary-7"}};
            secrets = StackPolicy::StackSecrets{.names = {"POSTGRES_PASSWORD"},
                                                .values = {{"POSTGRES_PASSWORD", "pw-canary-7"}},
                                                .own = values,
                                                .reference = reference};
            expected = label + " is given the secret POSTGRES_PASSWORD" + closing;
            break;
        }
        default:
            service["environment"] = {{"P", "${POSTGRES_PASSWORD}"}};
            // Only this shape passes the text. It is dumped after the variable is set, and JSON
            // leaves ${...} unescaped, so the reference stands in it as written.
            text = model.dump(-1, ' ', false, json::error_handler_t::replace);
            expected = "the stack file fills in the secret POSTGRES_PASSWORD, which only the "
                       "release's own services may read";
            break;
        }
        const auto problems = StackPolicy::check(model, reference, policy, base, stack, text,
                                                 secrets ? &*secrets : nullptr);
        ASSERT_TRUE(shows(problems, expected)) << expected << " in " << model.dump();
        // A problem may name the secret but must not repeat its value, since these messages are
        // meant to be shown.
        for (const auto& problem : problems) {
            ASSERT_EQ(problem.find("pw-canary-7"), std::string::npos) << problem;
        }
    }
}

} // namespace
} // namespace vesk
