#pragma once

#include <filesystem>

namespace vesk {

// Shows a file in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // False when no file manager could be asked.
    virtual bool reveal(const std::filesystem::path& file) = 0;
};

} // namespace vesk
