#pragma once

#include "core/foundation/Command.h"
#include "core/foundation/Paths.h"

#include <cstddef>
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

// The report: two header lines with the date (`at`, seconds since 1970) in UTC, then each section
// under "== <title>", its text scrubbed, trimmed, "(nothing)" when empty, and cut to its last
// `limit` characters (user-perceived) with a line saying so. Titles are written as given.
std::string make(const std::vector<Section>& sections, double at, std::size_t limit);

// The text with every secret that the system handles, or that a log may hold, replaced: API keys
// and tokens by their known prefixes, Authorization credentials, settings and JSON members whose
// names speak of a secret, secrets in an address's query, Postgres passwords and private keys.
// A text that cannot be searched to the end in time is not given back at all: only a sentence
// saying it was left out.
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
