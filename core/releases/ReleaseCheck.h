#pragma once

#include "core/releases/AppVersion.h"
#include "core/releases/ReleaseProblem.h"
#include "core/releases/StackRelease.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The trust rules of release documents: which keys, channel and image registries are trusted, the
// one verification every document passes before the system acts on it, and the addresses of the
// release service. Everything here is pure; the constants are made once, on first use.
namespace vesk::ReleaseCheck {

// Key id to standard-base64 Ed25519 public key.
using Keys = std::map<std::string, std::string>;

inline constexpr const char* keyId = "vesk-mac-stack-1";
inline constexpr const char* channel = "stable";

// The built-in trusted key under keyId; empty when the build was made without one, so that every
// document is refused as signed with an unknown key.
const Keys& trustedKeys();

// The registry prefixes a release's images may come from: the registry host, "/", one of the
// maker's organisations there, "/". Made once, never changed.
const std::vector<std::string>& registries();
// The first of registries().
const std::string& registry();
// registries() and the maker's earlier organisation, which releases already kept may still use.
const std::vector<std::string>& keptRegistries();

// The release service's base address. Only a test build may take it from the environment
// (VESK_RELEASE_SERVICE); every other build uses the build setting.
std::string serviceAddress();
// The signed release document of a line: the service's address, "/mac/release/", the line (or
// "stable") and ".json". The line is inserted as it stands: callers pass none or the line of a
// verified base release.
std::string releaseAddress(const std::optional<std::string>& line = std::nullopt);
// The default release address: releaseAddress() without a line.
std::string address();

// The document's release when it is trusted, else a thrown ReleaseProblem naming the first rule
// it breaks. `registries` empty stands for registry() alone. No side effects.
StackRelease verify(std::string_view document, const Keys& keys, std::string_view appVersion,
                    const std::vector<std::string>& registries);

// The images a release of its kind must list, each with the text its reference must begin with.
std::map<std::string, std::string> kinds(const StackRelease& release, std::string_view registry);

} // namespace vesk::ReleaseCheck
