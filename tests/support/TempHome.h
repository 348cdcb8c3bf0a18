#pragma once

#include "core/foundation/Paths.h"

#include <filesystem>
#include <map>
#include <string>

namespace vesk::test {

// A fresh temporary folder that stands for a person's home; removed with everything in it at the
// end of the test.
class TempHome {
public:
    explicit TempHome(const std::string& name = "home");
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    Paths paths() const { return Paths(path_); }

    // Writes a file (making its folders), with the given mode.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& bytes,
                                unsigned mode = 0644) const;
    // Writes an executable /bin/sh script.
    std::filesystem::path script(const std::filesystem::path& relative,
                                 const std::string& body) const;

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
};

// The mode bits of a file (permissions only).
unsigned modeOf(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Everything below a folder, entry by entry (by path relative to it): type and mode, a file's bytes
// or a link's target. Empty when the folder is not there.
using Tree = std::map<std::string, std::string>;
Tree tree(const std::filesystem::path& folder);

} // namespace vesk::test
