#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace vesk::Files {

// Writes the bytes to a temporary file in the same folder, created with `mode` before any byte is
// written, flushes it, renames it over `path` and flushes the folder. On any failure the old file
// is untouched, the temporary file is gone, and a vesk::Error names the file.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// The only way JSON files are written: pretty-printed with sorted keys (or compact), atomically.
void writeJson(const std::filesystem::path& path, const nlohmann::json& value, mode_t mode = 0644,
               bool compact = false);

// Flushes the folder's entries (a rename into it) to the disk; best effort, failures ignored.
void syncFolder(const std::filesystem::path& folder);

// mkdir -p: every missing folder is created with `mode`; existing folders are left as they are.
// Throws vesk::Error when a folder cannot be made or a file stands in the way.
void makeFolders(const std::filesystem::path& path, mode_t mode = 0755);

// The most a reader of the system's own small files (a manifest, state.json, the release store,
// the stack's files) takes in: far above any such file this system writes, and far below what
// would exhaust memory. A larger file reads as unreadable.
inline constexpr std::size_t smallFileLimit = 8 * 1024 * 1024;

// The whole file, or absent when it cannot be read, is no regular file (a pipe or a device reads
// as absent at once, never blocking) or holds more than `limit` bytes (a sparse file of any size
// is refused before a byte is read).
std::optional<std::string> read(const std::filesystem::path& path,
                                std::size_t limit = smallFileLimit);

} // namespace vesk::Files
