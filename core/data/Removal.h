#pragma once

#include <filesystem>
#include <system_error>

// Looking at and removing entries of the Mac's file system without ever following a symbolic link
// at the entry itself or anywhere beneath it: a link is an entry of its own, removed as a link, so
// nothing it points at can be reached through a removal.
namespace vesk::Removal {

enum class Presence { absent, present, unknown };

// What is at the path itself (a link counts as present, whether or not its target exists). A path
// whose parent is not a folder is absent; any other failure to look is unknown, with its reason.
Presence at(const std::filesystem::path& path, std::error_code& reason);

// Removes the entry at the path, a folder with everything in it, working through open folders so
// that a folder swapped for a link during the removal is never followed. Gives no error when the
// entry is gone afterwards, also when nothing was there; otherwise the first failure, after every
// other entry beneath it was still tried. The path's last component must name an entry (not "." or
// ".."), else it is refused with invalid_argument.
std::error_code removeAll(const std::filesystem::path& path);

// The path without "." and ".." components and without a trailing slash ("/" stays "/"). Purely
// textual: links are not resolved.
std::filesystem::path standardised(const std::filesystem::path& path);

} // namespace vesk::Removal
