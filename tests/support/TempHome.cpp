/*
 * Makes a throwaway home folder on disk for a test, fills it with files and scripts, and reads
 * back what is there. The constructor creates a unique root with the home one level below it, and
 * the destructor removes that root, so whatever a test puts beside the home goes too. The free
 * functions hold no state and work on any path; tree() uses readText() to build a snapshot that
 * can be compared with another.
 */
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace vesk::test {

TempHome::TempHome(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    path_ = root_ / name;
    std::filesystem::create_directories(path_);
}

TempHome::~TempHome() {
    std::error_code ignored;
    // Folders a test made read-only would stop the removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The mode is changed before the iterator advances, because advancing is what opens the
        // folder. Links are skipped since chmod would follow them out of the root.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempHome::write(const std::filesystem::path& relative,
                                      const std::string& bytes, unsigned mode) const {
    const auto target = relative.is_absolute() ? relative : path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    {
        // The inner block closes the stream, so the bytes are written out before the mode is set
        // and a script can be run at once.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(target.c_str(), mode);
    return target;
}

std::filesystem::path TempHome::script(const std::filesystem::path& relative,
                                       const std::string& body) const {
    return write(relative, "#!/bin/sh\n" + body, 0755);
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    // Drops the file type bits: 0100644 gives 0644.
    return info.st_mode & 07777;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Tree tree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    Tree entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        // The whole st_mode goes in, as a decimal number: a 0644 file containing "hello" becomes
        // "33188 hello".
        std::string what = std::to_string(info.st_mode) + " ";
        if (S_ISLNK(info.st_mode)) {
            what += fs::read_symlink(it->path()).string();
        } else if (S_ISREG(info.st_mode)) {
            what += readText(it->path());
        }
        entries[fs::relative(it->path(), folder).string()] = what;
    }
    return entries;
}

} // namespace vesk::test
