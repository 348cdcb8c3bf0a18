#pragma once

#include "core/foundation/Paths.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The stack folder's own files: the compose file, the install environment file (stack.env, lines
// of NAME=value holding the database password, the local port, the person's public address and
// the install code) and the held-stack marker. Writers replace whole files atomically; stack.env
// is created owner-only before any byte is written; lines no writer owns survive every rewrite.
namespace vesk::StackFiles {

// The services that must be running when the compose file cannot tell.
const std::vector<std::string>& expectedServices();
// The only services that can count as expected.
const std::vector<std::string>& guardedServices();
// The stack's one-shot services that prepare volumes and code, in their order.
const std::vector<std::string>& oneShots();
// The one-shot services whose failed exit explains a failed start.
const std::set<std::string>& oneShot();
inline constexpr const char* freeInstallCode = "free";

// The secrets that stack.env keeps for the release's own services. Every rule that keeps them from
// other services reads this one list.
inline constexpr const char* passwordName = "POSTGRES_PASSWORD";
inline constexpr const char* installCodeName = "VESK_INSTALL_CODE";
const std::vector<std::string>& secretNames();
// Where the stack's code-install service takes the install code.
const std::string& installURL();

// The services that must be running for the stack to count as up.
std::vector<std::string> expected(const Paths& paths);

// Writes the compose file and makes sure stack.env holds a database password and a port: a
// missing file is created with both; a file that lacks either (made earlier by another writer)
// gets the missing line. A stored password or port is never replaced. Throws vesk::Error.
void install(std::string_view compose, const Paths& paths, std::int64_t port);

// `bytes` bytes of the system's secure random source as lower-case hexadecimal.
std::string randomSecret(std::size_t bytes);

// The local port in the text of a stack.env; 8420 when none is readable.
std::int64_t port(std::string_view envFileText);

// The person's own public address as stored, or none.
std::optional<std::string> publicAddress(const Paths& paths);

struct TypedAddress {
    std::optional<std::string> address;
    std::optional<std::string> problem;
    bool operator==(const TypedAddress&) const = default;
};
// What a person typed as their own public address: "https://" and the host name, or a problem to
// show. Empty text means no own address (neither).
TypedAddress publicAddress(std::string_view typed);

// Stores the address (or removes it when none). Throws vesk::Error, also for an address holding a
// line break or another control character.
void setPublicAddress(const std::optional<std::string>& address, const Paths& paths);

// Stores the install code (1 to 200 ASCII letters, digits, "-" and "_", blanks around it trimmed)
// and the install address. Throws vesk::Error with a sentence for a refused code.
void setInstallCode(std::string_view code, const Paths& paths);

// The stored install code, or none.
std::optional<std::string> installCode(const Paths& paths);

// An existing stack.env without an install code gets the code "free"; a missing file stays
// missing. Throws vesk::Error when the file cannot be rewritten.
void ensureFreeInstall(const Paths& paths);

// Whether the compose file in use is not exactly this compose text, byte for byte; a compose file
// that cannot be read differs. Never fails.
bool differs(std::string_view compose, const Paths& paths);

// Removes the held-stack marker; nothing is reported.
void clearHeld(const Paths& paths);

// The stored database password, or none.
std::optional<std::string> databasePassword(const Paths& paths);

// Every name that the text of a stack.env sets, in file order, each once.
std::vector<std::string> names(std::string_view envFileText);
// The secrets stored in stack.env with their values, in the order of `secretNames`; a secret that
// is missing or empty is left out, and so is the install code of an install without one.
std::vector<std::pair<std::string, std::string>> secrets(const Paths& paths);

} // namespace vesk::StackFiles
