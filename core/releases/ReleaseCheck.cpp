/*
 * Decides whether a release document may be acted on. verify() goes from the outside in: envelope,
 * key, signature, then the decoded payload with its kind, channel, hashes, images and minimum app
 * version, and it throws at the first rule that fails. The helpers above it each hold one group of
 * rules, and kinds() supplies the image names and reference beginnings that checkImages() compares
 * with. The remaining functions provide the keys, registry prefixes and addresses, kept in
 * function-local constants or built on each call.
 */
#include "core/releases/ReleaseCheck.h"

#include "core/foundation/Base64.h"
#include "core/foundation/BuildSettings.h"
#include "core/foundation/Ed25519.h"
#include "core/foundation/SHA256.h"
#include "core/foundation/Text.h"
#include "core/stack/RegistryAccess.h"
#include "core/stack/StackPolicy.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <set>

namespace vesk::ReleaseCheck {

namespace {

const char* const notSigned = "not a signed release of format 1";
const char* const notPayload = "its payload is not a release of Vesk";

// The closing slash matters because references are matched by their beginning: without it, an
// organisation whose name merely starts the same would match too.
std::string prefixOf(const char* organisation) {
    return std::string(BuildSettings::registryHost) + "/" + organisation + "/";
}

// Calls `each` with every code point of valid UTF-8 text until it answers false.
template <typename Each> bool everyCodePoint(std::string_view text, Each each) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(s, at, length, c);
        // U8_NEXT gives a negative value for a broken sequence, so text that is not valid UTF-8
        // fails whatever the test is. Empty text passes.
        if (c < 0 || !each(c)) {
            return false;
        }
    }
    return true;
}

// Upper-case digits are refused, so a digest or commit has a single accepted spelling.
bool isLowerHex(std::string_view text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == text.npos;
}

// One piece of a line: 1 to 3 characters, each of them a number.
bool isLinePiece(std::string_view piece) {
    // The numeric test goes by Unicode's numeric type, so it is wider than the digits 0 to 9.
    const size_t characters = Text::characterCount(piece);
    return characters >= 1 && characters <= 3 && everyCodePoint(piece, [](UChar32 c) {
               return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
           });
}

bool lineAndLevelHoldTogether(const StackRelease& release) {
    if (!release.line || !release.level) {
        return false;
    }
    const std::string& line = *release.line;
    const std::string& level = *release.level;
    const auto pieces = Text::split(line, '.', true);
    if (pieces.size() != 2 || !isLinePiece(pieces[0]) || !isLinePiece(pieces[1])) {
        return false;
    }
    return AppVersion::parse(level) && Text::split(level, '.').size() == 3 &&
           Text::startsWith(level, line + ".");
}

// A reference that could be taken for something else once it reaches an environment file or a
// command line: white space, a line break or another control character anywhere, or a leading "-"
// that reads as an option.
bool isUnsafeReference(std::string_view reference) {
    if (Text::startsWith(reference, "-")) {
        return true;
    }
    // Text that is not valid UTF-8 also makes everyCodePoint() answer false, and so counts as
    // unsafe here.
    return !everyCodePoint(reference, [](UChar32 c) {
        return !u_isUWhiteSpace(c) && !u_isWhitespace(c) && u_charType(c) != U_CONTROL_CHAR;
    });
}

bool isPinned(std::string_view reference, const std::vector<std::string>& allowedStarts) {
    if (isUnsafeReference(reference)) {
        return false;
    }
    bool allowed = false;
    for (const auto& start : allowedStarts) {
        allowed = allowed || Text::startsWith(reference, start);
    }
    const size_t at = reference.find("@sha256:");
    // The marker is 8 characters long, and everything after it must be exactly 64 lower-case hex
    // digits. A reference with only a tag fails, and so does one with anything following the
    // digest.
    return allowed && at != std::string_view::npos &&
           isLowerHex(reference.substr(at + 8), 64);
}

// Throws unless the release names exactly the images of its kind, each pinned by digest and
// beginning as one of the given registries allows.
void checkImages(const StackRelease& release, const std::vector<std::string>& given) {
    std::vector<std::string> prefixes = given;
    if (prefixes.empty()) {
        prefixes = {registry()};
    }
    std::vector<std::map<std::string, std::string>> maps;
    for (const auto& prefix : prefixes) {
        maps.push_back(kinds(release, prefix));
    }
    std::set<std::string> names, wanted;
    for (const auto& [name, reference] : release.images) {
        names.insert(name);
    }
    // The first map is enough for the names: kinds() lets the registry change only the beginnings,
    // not the keys.
    for (const auto& [name, start] : maps.front()) {
        wanted.insert(name);
    }
    // Equality works both ways, so a missing image and an extra one are both refused. It also
    // guarantees that map.at(name) below finds its entry.
    if (names != wanted) {
        const char* detail = release.kind == StackRelease::releaseKind
                                 ? "it must name the base, protected core and database images"
                             : release.kind == StackRelease::baseKind
                                 ? "it must name the base, code and database images"
                                 : "it must name the core, workers, key proxy and database images";
        throw ReleaseProblem::doesNotHoldTogether(detail);
    }
    // Each image is matched against all the prefixes separately, so one release may take its
    // images from different registries.
    for (const auto& [name, reference] : release.images) {
        std::vector<std::string> starts;
        for (const auto& map : maps) {
            starts.push_back(map.at(name));
        }
        if (!isPinned(reference, starts)) {
            throw ReleaseProblem::doesNotHoldTogether("the " + name +
                                                      " image is not pinned by its digest");
        }
    }
}

void checkGuardedRules(const StackRelease& release) {
    // The closing brace is left out of the search so that a variable with a default or an error
    // text, such as ${VESK_BASE_IMAGE:?missing}, is found as well.
    for (const char* variable : {"${VESK_BASE_IMAGE", "${VESK_GUARD_IMAGE", "${VESK_POSTGRES_IMAGE"}) {
        if (release.compose.find(variable) == std::string::npos) {
            throw ReleaseProblem::doesNotHoldTogether(
                std::string("its stack file does not name its images by ") + variable + "}");
        }
    }
    // The policy text is compared with its hash before stackPolicy() interprets it, so a mismatch
    // is reported as such and not as an unreadable policy.
    if (!release.policy || !release.policySHA256 ||
        SHA256Hasher::hex(*release.policy) != *release.policySHA256) {
        throw ReleaseProblem::doesNotHoldTogether("its stack check is not the one its SHA-256 names");
    }
    if (!release.stackPolicy()) {
        throw ReleaseProblem::doesNotHoldTogether("its stack check cannot be read");
    }
    if (!release.guardInfo || !AppVersion::parse(release.guardInfo->version) ||
        release.guardInfo->contracts.empty()) {
        throw ReleaseProblem::doesNotHoldTogether("it does not say which protected core it runs");
    }
    // The code entry is optional; when there is one, its commit must be a full 40-digit hash, not
    // a shortened one.
    if (release.code && !isLowerHex(release.code->commit, 40)) {
        throw ReleaseProblem::doesNotHoldTogether("its code commit is not a commit");
    }
}

// The stack file must run exactly the images the release lists, each on an "image:" line.
void checkImageLines(const StackRelease& release) {
    // A set, because several services may run the same image: the repeated lines count once.
    std::set<std::string> run;
    for (const auto& line : Text::split(release.compose, '\n')) {
        const std::string trimmed = Text::trimSpaces(line);
        if (Text::startsWith(trimmed, "image:")) {
            // Skips the 6 characters of "image:". The rest of the line is compared literally, so
            // quotes or a trailing comment would make it differ from the listed reference.
            run.insert(Text::trimSpaces(std::string_view(trimmed).substr(6)));
        }
    }
    std::set<std::string> listed;
    for (const auto& [name, reference] : release.images) {
        listed.insert(reference);
    }
    // Fails both for an image that is run but not listed and for one that is listed but not run.
    if (run != listed) {
        throw ReleaseProblem::doesNotHoldTogether(
            "the stack file runs other images than the ones it lists");
    }
}

} // namespace

const Keys& trustedKeys() {
    static const Keys keys = [] {
        const std::string key = BuildSettings::trustedKey;
        return key.empty() ? Keys{} : Keys{{keyId, key}};
    }();
    return keys;
}

const std::vector<std::string>& registries() {
    return RegistryAccess::imageRegistries();
}

// Needs registries() to hold at least one entry, as front() on an empty vector is undefined.
const std::string& registry() {
    return registries().front();
}

const std::vector<std::string>& keptRegistries() {
    static const std::vector<std::string> prefixes = [] {
        // Works on a copy, so the earlier organisation is accepted only where keptRegistries() is
        // asked for and does not enter registries().
        auto all = registries();
        all.push_back(prefixOf(BuildSettings::earlierOrganisation));
        return all;
    }();
    return prefixes;
}

std::string serviceAddress() {
    if constexpr (BuildSettings::testBuild) {
        // Lets black-box tests point the programs at a loopback server; never in a real build.
        const char* fromEnvironment = std::getenv("VESK_RELEASE_SERVICE");
        // A variable that is set but empty counts as not set.
        if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
            return fromEnvironment;
        }
    }
    return BuildSettings::releaseService;
}

std::string releaseAddress(const std::optional<std::string>& line) {
    return serviceAddress() + "/mac/release/" + line.value_or(channel) + ".json";
}

std::string address() {
    return releaseAddress(std::nullopt);
}

std::map<std::string, std::string> kinds(const StackRelease& release, std::string_view registry) {
    const std::string prefix(registry);
    // This beginning ends at the colon, so a tag may stand before the digest. The other images
    // have "@sha256:" in their beginning and leave no room for a tag.
    const std::string postgres = "pgvector/pgvector:";
    if (release.kind == StackRelease::releaseKind) {
        return {{"base", prefix + "vesk-base@sha256:"},
                {"guard", prefix + "vesk-guard@sha256:"},
                {"postgres", postgres}};
    }
    if (release.kind == StackRelease::baseKind) {
        return {{"base", prefix + "vesk-base@sha256:"},
                {"code", prefix + "vesk-code@sha256:"},
                {"postgres", postgres}};
    }
    // Every other kind lands here; verify() has refused unknown kinds before it calls
    // checkImages().
    return {{"core", prefix + "vesk-core@sha256:"},
            {"workers", prefix + "vesk-workers@sha256:"},
            {"keyproxy", prefix + "vesk-keyproxy@sha256:"},
            {"postgres", postgres}};
}

// The order of the steps is part of the contract: nothing in the payload is decoded before its
// signature holds, and the caller learns the first broken rule only.
StackRelease verify(std::string_view document, const Keys& keys, std::string_view appVersion,
                    const std::vector<std::string>& registries) {
    auto envelope = SignedRelease::decode(document);
    if (!envelope || envelope->format != 1) {
        throw ReleaseProblem::notARelease(notSigned);
    }

    auto entry = keys.find(envelope->key);
    std::optional<std::string> publicKey;
    if (entry != keys.end()) {
        publicKey = Base64::decode(entry->second);
    }
    // An Ed25519 public key is 32 bytes. A key id that is not in the map and a key that does not
    // decode to that length end in the same refusal.
    if (!publicKey || publicKey->size() != 32) {
        throw ReleaseProblem::unknownKey(envelope->key);
    }

    auto signature = Base64::decode(envelope->signature);
    // The signature covers the payload text exactly as the envelope carries it, so it must be
    // checked on those bytes and not on a re-encoded form.
    if (!signature || !Ed25519::verify(*signature, envelope->payload, *publicKey)) {
        throw ReleaseProblem::badSignature();
    }

    auto decoded = StackRelease::decode(envelope->payload);
    if (!decoded) {
        throw ReleaseProblem::notARelease(notPayload);
    }
    StackRelease& release = *decoded;

    // Kind and format are accepted only as pairs: a releaseKind document must have format 2, the
    // two others format 1.
    const bool knownKind = (release.kind == StackRelease::releaseKind && release.format == 2) ||
                           (release.kind == StackRelease::stackKind && release.format == 1) ||
                           (release.kind == StackRelease::baseKind && release.format == 1);
    if (!knownKind) {
        throw ReleaseProblem::notARelease(notPayload);
    }

    if (release.channel != channel) {
        throw ReleaseProblem::wrongChannel(release.channel);
    }

    // Ties the stack file to its stated hash before the checks below search its text.
    if (SHA256Hasher::hex(release.compose) != release.composeSHA256) {
        throw ReleaseProblem::doesNotHoldTogether("the stack file is not the one its SHA-256 names");
    }

    if (release.isBase() && !lineAndLevelHoldTogether(release)) {
        throw ReleaseProblem::doesNotHoldTogether("its line and patch level do not hold together");
    }

    checkImages(release, registries);

    // A guarded release names its images through variables, so its stack file is searched for
    // those; any other must spell out the listed references on its image lines.
    if (release.isGuarded()) {
        checkGuardedRules(release);
    } else {
        checkImageLines(release);
    }

    const auto minApp = AppVersion::parse(release.minApp);
    if (!minApp) {
        throw ReleaseProblem::notARelease("min_app is not a version");
    }
    // A running version that cannot be parsed is treated like one that is too old; an equal
    // version passes. Coming last, this advice to update is given only for a document that met
    // every other rule.
    const auto running = AppVersion::parse(appVersion);
    if (!running || *running < *minApp) {
        throw ReleaseProblem::needsNewerApp(release.minApp);
    }
    // release is a reference into the optional, so without the move the whole release would be
    // copied.
    return std::move(release);
}

} // namespace vesk::ReleaseCheck
