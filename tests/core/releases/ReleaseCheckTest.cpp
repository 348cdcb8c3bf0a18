/*
 * Drives ReleaseCheck::verify with release documents signed on the spot, and checks which are
 * accepted and which exact problem the refused ones raise. A test takes a sample payload as JSON,
 * changes it, reseals it where a hashed text changed, signs it and hands the document to verify.
 * Resealing has to come before signing, because the signature covers the digests too. Refusals
 * arrive as thrown ReleaseProblem values, which problemOf turns into optionals that can be
 * compared. The remaining tests pin what verify is fed with or builds on: registry prefixes, image
 * names per kind, service addresses, keys and version parsing.
 */
#include "core/releases/ReleaseCheck.h"

#include "core/foundation/Base64.h"
#include "core/foundation/BuildSettings.h"
#include "tests/support/ReleaseSigner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vesk {
// This file's helpers, apart from same-named ones in other files of its unity batch.
namespace release_check_test {
namespace {

using nlohmann::json;
using test::ReleasePayload;
using test::ReleaseSigner;
using Problem = ReleaseProblem;

// One signer serves every test here, built on first use, so the keys handed to verify belong to
// the signatures made by signedDocument. The tests that want a mismatch pass other keys or build a
// second signer.
const ReleaseSigner& signer() {
    static const ReleaseSigner s;
    return s;
}

// Signs the payload as it stands and does not reseal it. A caller that changes a hashed text must
// reseal first, or the document is refused for its digest rather than for the fault under test.
std::string signedDocument(const json& payload) {
    return signer().document(payload);
}

// Verifies as for a newly fetched release: with the test signer's keys, the running app's version
// and the current registries only. Tests that vary one of these call ReleaseCheck::verify
// directly.
StackRelease verifyNew(const std::string& document) {
    return ReleaseCheck::verify(document, signer().keys(), AppInfo::version,
                                ReleaseCheck::registries());
}

// Turns a refusal into a value. An empty result means that verify accepted the document, so
// `!problem` reads as "passed". Only ReleaseProblem is caught; another exception leaves this
// function and fails the test instead of passing for a refusal.
std::optional<Problem> problemOf(const std::function<void()>& verify) {
    try {
        verify();
    } catch (const Problem& problem) {
        return problem;
    }
    return std::nullopt;
}

TEST(ReleaseCheck, DocumentsOfEveryKindVerifyToTheirPayload) {
    for (const json& payload : {ReleasePayload::base(), ReleasePayload::guarded(),
                                ReleasePayload::stack()}) {
        const std::string document = signedDocument(payload);
        // Declared outside the assertion because ASSERT_NO_THROW runs its statement in a block of
        // its own, and the result is needed afterwards.
        StackRelease release;
        ASSERT_NO_THROW(release = verifyNew(document)) << payload["kind"];
        // The expected value is decoded from the payload directly, without envelope or signature,
        // so equality shows that verify hands back the payload's content unchanged.
        EXPECT_EQ(release, *StackRelease::decode(payload.dump()));
    }
}

TEST(ReleaseCheck, TheSignatureCoversThePayloadTextWithItsEscapesUndone) {
    // The release service escapes quotes, backslashes, "/" and everything beyond ASCII; what it
    // signed is the text before escaping.
    json payload = ReleasePayload::base();
    // The list mixes quotes, a backslash, slashes, a tab, two-byte letters and one character
    // beyond U+FFFF. It is not resealed: no digest covers the changes, as the successful verify
    // below confirms.
    payload["changes"] = {"a \"quoted\" \\ path/to/x", "Grüße 𝄞 tab\there"};
    const std::string text = payload.dump();
    // Takes the exact text instead of the JSON value, so the string signed here is the same one
    // that is escaped again below.
    const std::string document = signer().documentOfText(text);
    EXPECT_NE(document.find("\\/"), std::string::npos);
    EXPECT_NE(document.find("\\u00fc"), std::string::npos);
    EXPECT_NE(document.find("\\ud834\\udd1e"), std::string::npos);
    EXPECT_EQ(verifyNew(document).changes, payload["changes"].get<std::vector<std::string>>());

    // A signature over the escaped form is not a signature of the payload.
    const std::string escaped = test::jsonString(text);
    // The first and last character of `escaped` are the quotes of the JSON string, so they are cut
    // off to leave just the escaped text. The payload itself stays correct, and only the signature
    // is made over the wrong form.
    const std::string overEscaped =
        test::envelope(text, Base64::encode(signer().sign(escaped.substr(1, escaped.size() - 2))));
    EXPECT_EQ(problemOf([&] { verifyNew(overEscaped); }), Problem::badSignature());
}

// One row of the refusal table. The last two fields have defaults, so a row names them only when
// the keys or the app version are what it tests.
struct Refusal {
    std::string what;
    // A function, so the document is built when the row is run and not while the table is being
    // filled.
    std::function<std::string()> document;
    Problem problem;
    // The full text shown for the problem, compared literally; a change of wording in
    // description() has to be made here as well.
    std::string sentence;
    // An explicit `{}` in a row means no keys at all and is not the same as leaving the field out,
    // which gives the signer's keys. Rows whose key has 31 bytes or is not strict base64 expect
    // the unknown-key problem, not a bad signature.
    ReleaseCheck::Keys keys = signer().keys();
    // The row with "dev" shows that an app version that cannot be parsed satisfies no min_app:
    // even the sample's 0.5.0 is refused as needing a newer app.
    std::string appVersion = AppInfo::version;
};

// A base release changed by `change`, then sealed and signed again.
std::function<std::string()> base(std::function<void(json&)> change, bool reseal = true) {
    // Captures by copy, since the returned function runs long after `change` and `reseal` have
    // gone out of scope. Each run starts from a fresh payload, so rows cannot affect each other.
    return [=] {
        json payload = ReleasePayload::base();
        change(payload);
        // Pass false when the change itself sets a digest, because resealing would compute it anew
        // and remove the fault the row is about.
        if (reseal) {
            ReleasePayload::reseal(payload);
        }
        return signedDocument(payload);
    };
}

// The same for a release of the guarded kind, which carries a policy and a guard section for its
// rows to break.
std::function<std::string()> guarded(std::function<void(json&)> change, bool reseal = true) {
    return [=] {
        json payload = ReleasePayload::guarded();
        change(payload);
        if (reseal) {
            ReleasePayload::reseal(payload);
        }
        return signedDocument(payload);
    };
}

// An image reference under a chosen organisation, otherwise built like the sample's own, so that
// the organisation is the only thing wrong with it.
std::string organisationImage(const char* name, const char* organisation) {
    return test::makerImage(name, organisation);
}

// Builds the table of documents that must be refused. Rows that change an image of a base release
// also rebuild the compose text from the new images; otherwise the compose file would name other
// images than the list, a second fault beside the one under test. Rows about the envelope reuse
// `payloadText` and `goodSignature`, so the payload stays valid and just the envelope or the keys
// are at fault.
std::vector<Refusal> refusals() {
    const std::string payloadText = ReleasePayload::base().dump();
    const std::string goodSignature = Base64::encode(signer().sign(payloadText));
    const std::string notARelease = "not a signed release of format 1";
    const std::string notPayload = "its payload is not a release of Vesk";
    const std::string unpinnedBase = "the base image is not pinned by its digest";
    const std::string lineLevel = "its line and patch level do not hold together";
    return {
        {"not JSON", [] { return std::string("{not json"); }, Problem::notARelease(notARelease),
         "It is not a release of Vesk's stack (not a signed release of format 1)."},
        {"envelope of format 2", [=] { return test::envelope(payloadText, goodSignature, "vesk-mac-stack-1", 2); },
         Problem::notARelease(notARelease),
         "It is not a release of Vesk's stack (not a signed release of format 1)."},
        {"unknown key id", [=] { return test::envelope(payloadText, goodSignature, "vesk-mac-stack-9"); },
         Problem::unknownKey("vesk-mac-stack-9"),
         "It is signed with a key this app does not know (vesk-mac-stack-9)."},
        {"trusted key of 31 bytes", [=] { return test::envelope(payloadText, goodSignature); },
         Problem::unknownKey("vesk-mac-stack-1"),
         "It is signed with a key this app does not know (vesk-mac-stack-1).",
         {{"vesk-mac-stack-1", Base64::encode(signer().publicKey().substr(0, 31))}}},
        {"trusted key not base64", [=] { return test::envelope(payloadText, goodSignature); },
         Problem::unknownKey("vesk-mac-stack-1"),
         "It is signed with a key this app does not know (vesk-mac-stack-1).",
         {{"vesk-mac-stack-1", " " + signer().publicKeyBase64()}}},
        {"no trusted keys at all", [=] { return test::envelope(payloadText, goodSignature); },
         Problem::unknownKey("vesk-mac-stack-1"),
         "It is signed with a key this app does not know (vesk-mac-stack-1).",
         {}},
        {"signature base64 with a line break",
         [=] { return test::envelope(payloadText, goodSignature.substr(0, 40) + "\n" + goodSignature.substr(40)); },
         Problem::badSignature(), "Its signature is not good."},
        {"signature of 63 bytes",
         [=] { return test::envelope(payloadText, Base64::encode(signer().sign(payloadText).substr(0, 63))); },
         Problem::badSignature(), "Its signature is not good."},
        {"one payload byte changed",
         [=] {
             std::string changed = payloadText;
             // The first "2.1.3" becomes "3.1.3". The text keeps its length and is still valid
             // JSON, so nothing but the signature gives the change away.
             changed[changed.find("2.1.3")] = '3';
             return test::envelope(changed, goodSignature);
         },
         Problem::badSignature(), "Its signature is not good."},
        {"signed by another key",
         [=] {
             // A signer made from 32 fixed bytes instead of the default key. Its document is
             // expected to fail as a bad signature and not as an unknown key, so the key id it
             // names is one that the app knows.
             const ReleaseSigner other(std::string(32, '\x42'));
             return other.documentOfText(payloadText);
         },
         Problem::badSignature(), "Its signature is not good."},
        {"payload that is no release", [] { return signer().documentOfText("[1,2]"); },
         Problem::notARelease(notPayload),
         "It is not a release of Vesk's stack (its payload is not a release of Vesk)."},
        {"vesk-release of format 1", guarded([](json& p) { p["format"] = 1; }),
         Problem::notARelease(notPayload),
         "It is not a release of Vesk's stack (its payload is not a release of Vesk)."},
        {"an unknown kind", base([](json& p) { p["kind"] = "vesk-other"; }),
         Problem::notARelease(notPayload),
         "It is not a release of Vesk's stack (its payload is not a release of Vesk)."},
        {"another channel", base([](json& p) { p["channel"] = "beta"; }),
         Problem::wrongChannel("beta"), "It is for the beta channel."},
        {"compose digest in upper case",
         base([](json& p) {
             // Seals first to get the correct digest, then changes only the case of its letters.
             // The row passes false for `reseal`, since sealing again would bring back the
             // lower-case form. The digest is therefore compared as text, not as the bytes it
             // stands for.
             ReleasePayload::reseal(p);
             std::string digest = p["compose_sha256"];
             for (char& c : digest) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             p["compose_sha256"] = digest;
         }, false),
         Problem::doesNotHoldTogether("the stack file is not the one its SHA-256 names"),
         "It does not hold together: the stack file is not the one its SHA-256 names."},
        {"level 2.10.3 on line 2.1", base([](json& p) { p["level"] = "2.10.3"; }),
         Problem::doesNotHoldTogether(lineLevel),
         "It does not hold together: its line and patch level do not hold together."},
        {"level 2.1.3.0", base([](json& p) { p["level"] = "2.1.3.0"; }),
         Problem::doesNotHoldTogether(lineLevel), "It does not hold together: " + lineLevel + "."},
        {"level 2.1", base([](json& p) { p["level"] = "2.1"; }),
         Problem::doesNotHoldTogether(lineLevel), "It does not hold together: " + lineLevel + "."},
        {"line 2.1.0", base([](json& p) { p["line"] = "2.1.0"; }),
         Problem::doesNotHoldTogether(lineLevel), "It does not hold together: " + lineLevel + "."},
        {"line of four digits", base([](json& p) { p["line"] = "2.1000"; p["level"] = "2.1000.1"; }),
         Problem::doesNotHoldTogether(lineLevel), "It does not hold together: " + lineLevel + "."},
        {"no level", base([](json& p) { p.erase("level"); }),
         Problem::doesNotHoldTogether(lineLevel), "It does not hold together: " + lineLevel + "."},
        {"an image missing", base([](json& p) { p["images"].erase("code"); p["compose"] = ReleasePayload::composeRunning(p["images"]); }),
         Problem::doesNotHoldTogether("it must name the base, code and database images"),
         "It does not hold together: it must name the base, code and database images."},
        {"a tag before the digest",
         base([](json& p) {
             // The name carries a tag, giving "vesk-base:2.1@sha256:…", while the required
             // beginning is "vesk-base@sha256:" directly after the registry. The digest is
             // present, yet the reference is refused.
             p["images"]["base"] = test::makerImage("vesk-base:2.1");
             p["compose"] = ReleasePayload::composeRunning(p["images"]);
         }),
         Problem::doesNotHoldTogether(unpinnedBase),
         "It does not hold together: the base image is not pinned by its digest."},
        {"an organisation that is not allowed",
         base([](json& p) {
             p["images"]["base"] = organisationImage("vesk-base", "someone-else");
             p["compose"] = ReleasePayload::composeRunning(p["images"]);
         }),
         Problem::doesNotHoldTogether(unpinnedBase), "It does not hold together: " + unpinnedBase + "."},
        {"the earlier organisation without the kept registries",
         base([](json& p) {
             // The same kind of image is accepted in the test of the kept registries further down;
             // here it fails because the table is run with the current registries alone.
             p["images"]["base"] = organisationImage("vesk-base", BuildSettings::earlierOrganisation);
             p["compose"] = ReleasePayload::composeRunning(p["images"]);
         }),
         Problem::doesNotHoldTogether(unpinnedBase), "It does not hold together: " + unpinnedBase + "."},
        {"a digest of 63 characters",
         base([](json& p) {
             std::string image = p["images"]["base"];
             // Drops the last hex digit, leaving 63 of the 64 that a SHA-256 has.
             p["images"]["base"] = image.substr(0, image.size() - 1);
             p["compose"] = ReleasePayload::composeRunning(p["images"]);
         }),
         Problem::doesNotHoldTogether(unpinnedBase), "It does not hold together: " + unpinnedBase + "."},
        {"a digest with an upper-case letter",
         base([](json& p) {
             std::string image = p["images"]["base"];
             // Keeps the length at 64, so the letter's case is the only fault: digests must be in
             // lower case.
             image.back() = 'A';
             p["images"]["base"] = image;
             p["compose"] = ReleasePayload::composeRunning(p["images"]);
         }),
         Problem::doesNotHoldTogether(unpinnedBase), "It does not hold together: " + unpinnedBase + "."},
        {"a database image that is not the public one",
         base([](json& p) {
             // The digest is well formed with its 64 hex digits. The refusal comes from the
             // repository, which must be "pgvector/pgvector:" for the database.
             p["images"]["postgres"] = "postgres:16@sha256:" + std::string(64, 'a');
             p["compose"] = ReleasePayload::composeRunning(p["images"]);
         }),
         Problem::doesNotHoldTogether("the postgres image is not pinned by its digest"),
         "It does not hold together: the postgres image is not pinned by its digest."},
        {"a compose image line not among the images",
         base([](json& p) { p["compose"] = p["compose"].get<std::string>() + "  extra:\n    image: busybox\n"; }),
         Problem::doesNotHoldTogether("the stack file runs other images than the ones it lists"),
         "It does not hold together: the stack file runs other images than the ones it lists."},
        {"a compose image line in quotes",
         base([](json& p) {
             std::string compose = p["compose"];
             const std::string base = p["images"]["base"];
             // YAML would read the quoted and the plain reference as the same image, but the image
             // lines are compared with the list as they are written, so quotes alone cause a
             // refusal. The replace relies on the compose text containing the base image; if it
             // did not, find would return npos and replace would throw.
             compose.replace(compose.find(base), base.size(), "\"" + base + "\"");
             p["compose"] = compose;
         }),
         Problem::doesNotHoldTogether("the stack file runs other images than the ones it lists"),
         "It does not hold together: the stack file runs other images than the ones it lists."},
        {"a compose file without ${VESK_POSTGRES_IMAGE",
         guarded([](json& p) {
             std::string compose = p["compose"];
             // 22 is the length of "${VESK_POSTGRES_IMAGE}", from the dollar sign to the closing
             // brace. A fixed image in its place would make the compose file ignore the listed
             // one.
             compose.replace(compose.find("${VESK_POSTGRES_IMAGE}"), 22, "pgvector/pgvector:pg16");
             p["compose"] = compose;
         }),
         Problem::doesNotHoldTogether("its stack file does not name its images by ${VESK_POSTGRES_IMAGE}"),
         "It does not hold together: its stack file does not name its images by ${VESK_POSTGRES_IMAGE}."},
        {"a policy digest that does not match",
         guarded([](json& p) { p["policy_sha256"] = test::sha256Hex("another policy"); }, false),
         Problem::doesNotHoldTogether("its stack check is not the one its SHA-256 names"),
         "It does not hold together: its stack check is not the one its SHA-256 names."},
        {"no policy", guarded([](json& p) { p.erase("policy"); }),
         Problem::doesNotHoldTogether("its stack check is not the one its SHA-256 names"),
         "It does not hold together: its stack check is not the one its SHA-256 names."},
        {"a policy of format 2", guarded([](json& p) { p["policy"] = R"({"format": 2})"; }),
         Problem::doesNotHoldTogether("its stack check cannot be read"),
         "It does not hold together: its stack check cannot be read."},
        {"empty contracts", guarded([](json& p) { p["guard"]["contracts"] = json::object(); }),
         Problem::doesNotHoldTogether("it does not say which protected core it runs"),
         "It does not hold together: it does not say which protected core it runs."},
        {"no guard", guarded([](json& p) { p.erase("guard"); }),
         Problem::doesNotHoldTogether("it does not say which protected core it runs"),
         "It does not hold together: it does not say which protected core it runs."},
        {"a commit of 39 characters", guarded([](json& p) { p["code"]["commit"] = std::string(39, 'a'); }),
         Problem::doesNotHoldTogether("its code commit is not a commit"),
         "It does not hold together: its code commit is not a commit."},
        {"a min_app that is no version", base([](json& p) { p["min_app"] = "soon"; }),
         Problem::notARelease("min_app is not a version"),
         "It is not a release of Vesk's stack (min_app is not a version)."},
        {"a min_app above the app", base([](json& p) { p["min_app"] = "0.6"; }),
         Problem::needsNewerApp("0.6"),
         "It needs Vesk for Mac 0.6 or later. Download the newest Vesk for Mac from Quayside."},
        {"an app version that is no version", base([](json&) {}),
         Problem::needsNewerApp("0.5.0"),
         "It needs Vesk for Mac 0.5.0 or later. Download the newest Vesk for Mac from Quayside.",
         signer().keys(), "dev"},
    };
}

TEST(ReleaseCheck, EveryRefusalHasItsProblemAndSentence) {
    for (const auto& refusal : refusals()) {
        const std::string document = refusal.document();
        auto problem = problemOf([&] {
            ReleaseCheck::verify(document, refusal.keys, refusal.appVersion,
                                 ReleaseCheck::registries());
        });
        // Has to be an ASSERT, as the next lines dereference the optional. A row that verifies by
        // mistake therefore ends the whole test, and later rows are not run.
        ASSERT_TRUE(problem) << refusal.what;
        // Compares the kind of problem together with its detail, such as the key id or the
        // channel; the sentence is checked separately because it is what the user reads.
        EXPECT_EQ(*problem, refusal.problem) << refusal.what;
        EXPECT_EQ(problem->description(), refusal.sentence) << refusal.what;
    }
}

TEST(ReleaseCheck, ImageReferencesThatCouldBeReadAsSomethingElseAreRefused) {
    // Each of these would still verify by its signature and start; it must not reach release.env
    // or a command line.
    const std::string digest = "@sha256:" + test::sha256Hex("postgres");
    // Covers a space, a newline, a tab, a control character, and U+0085 and U+2028 in UTF-8, which
    // some readers take for line ends. The last two literals are split before "16" because a hex
    // escape takes in every hex digit that follows it.
    for (const std::string& tag : {std::string("pg16 --privileged"), std::string("pg16\nX=1"),
                                   std::string("pg\t16"), std::string("pg16\x01"),
                                   std::string("pg\xc2\x85" "16"), std::string("pg\xe2\x80\xa8" "16")}) {
        json payload = ReleasePayload::guarded();
        // Repository and digest are valid, so just the tag between them can cause the refusal. The
        // compose text needs no rebuilding, since a guarded release refers to this image by a
        // variable.
        payload["images"]["postgres"] = "pgvector/pgvector:" + tag + digest;
        auto problem = problemOf([&] { verifyNew(signedDocument(payload)); });
        // An empty optional never equals a problem, so this also fails when the document verifies,
        // without a separate check.
        EXPECT_EQ(problem, Problem::doesNotHoldTogether(
                               "the postgres image is not pinned by its digest"))
            << tag;
    }
    // A prefix that begins with "-" is refused even where it is an allowed prefix.
    json payload = ReleasePayload::guarded();
    const std::string dashed = "-" + test::makerImage("vesk-base");
    payload["images"]["base"] = dashed;
    auto problem = problemOf([&] {
        // The registry list gets the same leading "-", so the reference does begin with an allowed
        // prefix and the dash is left as the reason to refuse it.
        ReleaseCheck::verify(signedDocument(payload), signer().keys(), AppInfo::version,
                             {"-" + ReleaseCheck::registry()});
    });
    EXPECT_EQ(problem, Problem::doesNotHoldTogether("the base image is not pinned by its digest"));
}

TEST(ReleaseCheck, LineAndLevelEdges) {
    const std::pair<std::pair<const char*, const char*>, bool> cases[] = {
        {{"2.1", "2.1.3"}, true},    {{"2.1", "2.1..3"}, true},  {{"10.200", "10.200.7"}, true},
        {{"2.1", "2.10.3"}, false},  {{"2.1", "2.1.3.0"}, false}, {{"2.1", "2.1"}, false},
        {{"2.1.0", "2.1.0.3"}, false}, {{"2..1", "2..1.3"}, false}, {{".1", ".1.3"}, false},
        {{"2.a", "2.a.3"}, false},   {{"2.1", "3.1.3"}, false},  {{"2.1", "2.1.x"}, false},
    };
    for (const auto& [lineLevel, passes] : cases) {
        json payload = ReleasePayload::base();
        payload["line"] = lineLevel.first;
        payload["level"] = lineLevel.second;
        auto problem = problemOf([&] { verifyNew(signedDocument(payload)); });
        // `!problem` is true when the document verified, so it is compared directly with the
        // expected outcome.
        EXPECT_EQ(!problem, passes) << lineLevel.first << " " << lineLevel.second;
    }
    // A stack release needs neither.
    EXPECT_NO_THROW(verifyNew(signedDocument(ReleasePayload::stack())));
}

TEST(ReleaseCheck, KeptRegistriesLetKeptReleasesUseTheEarlierOrganisation) {
    json payload = ReleasePayload::base();
    // With the base image moved to the earlier organisation, the compose text has to be rebuilt
    // and then resealed, in that order, as its digest depends on the new text.
    payload["images"]["base"] = test::makerImage("vesk-base", BuildSettings::earlierOrganisation);
    payload["compose"] = ReleasePayload::composeRunning(payload["images"]);
    ReleasePayload::reseal(payload);
    const std::string document = signedDocument(payload);
    // App version "9999" is above the sample's min_app, so the registry list alone decides in this
    // test. The same document passes with the kept registries and fails with the current ones.
    EXPECT_NO_THROW(ReleaseCheck::verify(document, signer().keys(), "9999",
                                         ReleaseCheck::keptRegistries()));
    EXPECT_THROW(ReleaseCheck::verify(document, signer().keys(), "9999",
                                      ReleaseCheck::registries()),
                 ReleaseProblem);
    // An empty list stands for the registry alone.
    EXPECT_THROW(ReleaseCheck::verify(document, signer().keys(), "9999", {}), ReleaseProblem);
    // The counterpart to the line above: an empty list still accepts an image from the current
    // registry, so it neither allows everything nor refuses everything.
    EXPECT_NO_THROW(ReleaseCheck::verify(signedDocument(ReleasePayload::base()), signer().keys(),
                                         "9999", {}));

    // The prefix ends in "/", which keeps an organisation whose name merely begins with the
    // allowed one from matching.
    EXPECT_EQ(ReleaseCheck::registry(), std::string(BuildSettings::registryHost) + "/" +
                                            BuildSettings::organisation + "/");
    // Vectors compare in order, so the current registry must come first and the earlier
    // organisation second.
    EXPECT_EQ(ReleaseCheck::keptRegistries(),
              (std::vector<std::string>{ReleaseCheck::registry(),
                                        std::string(BuildSettings::registryHost) + "/" +
                                            BuildSettings::earlierOrganisation + "/"}));
}

TEST(ReleaseCheck, MinAppAgainstTheRunningVersion) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"0.6", "0.5.4", false},   {"0.5.4.0", "0.5.4", true}, {"0.5.5", "0.5.4", false},
        {"0.5.4", "0.5.4", true},  {"1", "9999", true},        {"9999", "9999", true},
        {"9999.1", "9999", false}, {"0.1", "", false},
    };
    for (const auto& [minApp, app, passes] : cases) {
        json payload = ReleasePayload::base();
        payload["min_app"] = minApp;
        auto problem = problemOf([&] {
            ReleaseCheck::verify(signedDocument(payload), signer().keys(), app,
                                 ReleaseCheck::registries());
        });
        EXPECT_EQ(!problem, passes) << minApp << " on " << app;
        if (problem) {
            // The problem carries min_app as the release wrote it, not a normalised form, since
            // that text goes into the sentence for the user.
            EXPECT_EQ(*problem, Problem::needsNewerApp(minApp));
        }
    }
}

// The result maps each image's name to the beginning its reference must have. The app's own images
// go straight on to "@sha256:", which leaves no room for a tag, whereas the database prefix stops
// at the colon because a tag is expected there. That prefix is also independent of the registry
// passed in.
TEST(ReleaseCheck, KindsListTheImagesEachKindMustName) {
    const std::string p = "reg.example/org/";
    EXPECT_EQ(ReleaseCheck::kinds(StackRelease{.kind = "vesk-release"}, p),
              (std::map<std::string, std::string>{{"base", p + "vesk-base@sha256:"},
                                                  {"guard", p + "vesk-guard@sha256:"},
                                                  {"postgres", "pgvector/pgvector:"}}));
    EXPECT_EQ(ReleaseCheck::kinds(StackRelease{.kind = "vesk-base"}, p),
              (std::map<std::string, std::string>{{"base", p + "vesk-base@sha256:"},
                                                  {"code", p + "vesk-code@sha256:"},
                                                  {"postgres", "pgvector/pgvector:"}}));
    // A kind that is neither of the two above gets the images of a plain stack release. This
    // function does not reject unknown kinds; verify does so itself, as the row with "vesk-other"
    // shows.
    EXPECT_EQ(ReleaseCheck::kinds(StackRelease{.kind = "anything"}, p),
              (std::map<std::string, std::string>{{"core", p + "vesk-core@sha256:"},
                                                  {"workers", p + "vesk-workers@sha256:"},
                                                  {"keyproxy", p + "vesk-keyproxy@sha256:"},
                                                  {"postgres", "pgvector/pgvector:"}}));
}

TEST(ReleaseCheck, AddressesOfTheReleaseService) {
    ::unsetenv("VESK_RELEASE_SERVICE");
    // The variable is cleared first, because a value inherited from the shell would replace the
    // service address in a test build and break these expectations.
    const std::string service = BuildSettings::releaseService;
    EXPECT_EQ(ReleaseCheck::releaseAddress(), service + "/mac/release/stable.json");
    EXPECT_EQ(ReleaseCheck::releaseAddress("2.1"), service + "/mac/release/2.1.json");
    EXPECT_EQ(ReleaseCheck::address(), service + "/mac/release/stable.json");
    if (BuildSettings::testBuild) {
        ::setenv("VESK_RELEASE_SERVICE", "http://127.0.0.1:9", 1);
        // The override replaces the service part and leaves the path as it is. The variable is
        // removed again afterwards, since it belongs to the process and would carry over into
        // tests that run later.
        EXPECT_EQ(ReleaseCheck::releaseAddress("2.1"), "http://127.0.0.1:9/mac/release/2.1.json");
        ::unsetenv("VESK_RELEASE_SERVICE");
    }
}

TEST(ReleaseCheck, TheTestBuildTrustsTheTestsOwnKey) {
    if (!BuildSettings::testBuild) {
        GTEST_SKIP() << "only a test build trusts the tests' key";
    }
    // Compares the whole set of keys, so a test build that accepted a further key beside the
    // signer's would fail here.
    EXPECT_EQ(ReleaseCheck::trustedKeys(), signer().keys());
    EXPECT_NO_THROW(ReleaseCheck::verify(signedDocument(ReleasePayload::base()),
                                         ReleaseCheck::trustedKeys(), AppInfo::version,
                                         ReleaseCheck::registries()));
}

TEST(AppVersion, ReadsDottedNumbers) {
    using Parts = std::array<std::int64_t, 4>;
    // Empty parts are dropped and missing ones filled with zero: "1..2" gives 1, 2, 0, 0 and ".3."
    // gives 3, 0, 0, 0. A sign is accepted if the value is not negative, so "-0" is 0 but "-1" is
    // refused. Text without a single number, a fifth part, a space, or a number too large for 64
    // bits (twenty nines) gives no version at all.
    const std::pair<const char*, std::optional<Parts>> cases[] = {
        {"0.5.4", Parts{0, 5, 4, 0}},
        {"0.5.4.0", Parts{0, 5, 4, 0}},
        {"1..2", Parts{1, 2, 0, 0}},
        {".3.", Parts{3, 0, 0, 0}},
        {"9999", Parts{9999, 0, 0, 0}},
        {"+1.-0", Parts{1, 0, 0, 0}},
        {"1.2.3.4.5", std::nullopt},
        {"1.x", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"-1", std::nullopt},
        {"1.+", std::nullopt},
        {"1. 2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, parts] : cases) {
        auto version = AppVersion::parse(text);
        // Compares the bare parts as optionals, so a version that should not parse and one with
        // wrong numbers are both caught by the same line.
        EXPECT_EQ(version ? std::optional(version->parts) : std::nullopt, parts) << text;
    }
    EXPECT_EQ(AppVersion::parse("0.5.4"), AppVersion::parse("0.5.4.0"));
    EXPECT_LT(*AppVersion::parse("0.5.4"), *AppVersion::parse("0.6"));
    // Parts are ordered as numbers from the left, and the first difference decides: 0 is below 1,
    // whatever follows it. "9998.9.9.9" stays below "9999" for the same reason.
    EXPECT_LT(*AppVersion::parse("0.10"), *AppVersion::parse("1"));
    EXPECT_LT(*AppVersion::parse("9998.9.9.9"), *AppVersion::parse("9999"));
    EXPECT_FALSE(*AppVersion::parse("0.5.4.1") < *AppVersion::parse("0.5.4"));
}

} // namespace
} // namespace release_check_test
} // namespace vesk
