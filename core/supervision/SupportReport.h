#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/Paths.h"
#include "core/foundation/Text.h"
#include "core/supervision/KnownSecrets.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The plain-text file a person sends to support when Vesk does not work: its layout, the removal
// of secrets from it, its name and folder, and the diagnostic commands whose output goes into it.
namespace vesk::SupportReport {

struct Section {
    std::string title;
    // The raw content, often many lines; scrubbed when the report is made.
    std::string text;

    Section(std::string title, std::string text) : title(std::move(title)), text(std::move(text)) {}

    bool operator==(const Section&) const = default;
};

// The limit the app gives each section, in characters.
inline constexpr std::size_t sectionLimit = 60000;

// What a section keeps beyond its limit while it is searched for secrets, in characters: twice
// the longest secret with the words around it that give it away (a private key included), so that
// a secret the last cut runs through is still found whole. What the first cut leaves of a secret
// at the section's start lies within the first half, which never reaches the report.
inline constexpr std::size_t scrubMargin = 8192;

// The matching work one section's scrub may take, all its patterns and matches together, in the
// engine's time units (each on the order of a millisecond). An ordinary section of the limit and
// margin takes a small part of it.
inline constexpr std::int64_t scrubWork = 3000;

// The report: two header lines with the date (`at`, seconds since 1970) in UTC, then each section
// under "== <title>", its text scrubbed, trimmed, "(nothing)" when empty, and cut to its last
// `limit` characters (user-perceived) with a line saying so. Titles are written as given.
//
// A section longer than its limit and the margin is cut to both before it is searched, then to
// its limit after, with the line naming the characters kept. `known` are the secrets the system
// itself holds (KnownSecrets::read, and the first-run code when the caller has it); each
// section's scrub may take `work` units.
std::string make(const std::vector<Section>& sections, double at, std::size_t limit,
                 const KnownSecrets& known = {}, std::int64_t work = scrubWork);

// The text with every secret that the system handles, or that a log may hold, replaced: first
// every known secret in any of its spellings, then private keys of every armour (PEM, OpenSSH,
// PGP, SSH2; also the end of one whose start was cut and the start of one whose end never came,
// whatever a log glued to its lines or printed between them), then API keys and tokens by their
// known prefixes, Authorization credentials, settings and members whose names speak of a secret
// (as JSON, also escaped inside a JSON string, and as other languages write them), secrets in an
// address's query (also percent-encoded inside another address), and credentials in any address.
// A text that cannot be searched to the end within its work is not given back at all: only a
// sentence saying it was left out.
std::string scrub(std::string_view text, const KnownSecrets& known, Text::WorkBudget& budget);
// The same with no known secrets and one section's work.
std::string scrub(std::string_view text);

// "Vesk support report <yyyyMMdd-HHmmss in UTC>.txt" in the logs folder. Creates nothing.
std::filesystem::path file(const Paths& paths, double at);

// Writes the report to file(paths, at): the logs folder is made when missing, and the file is
// created owner-only before any byte is written. Returns the file; throws vesk::Error.
std::filesystem::path write(const Paths& paths, double at, std::string_view report);

// Where reports go when the app's bundle names no address of its own.
const std::string& defaultAddress();

// The three diagnostic commands, each with its title, in the report's order. Only built here.
std::vector<std::pair<std::string, Command>> commands(const Paths& paths);

// The sentence that stands for a text that could not be searched for secrets in time.
inline constexpr std::string_view leftOut =
    "(Left out: this text could not be searched for secrets in time.)";

} // namespace vesk::SupportReport
