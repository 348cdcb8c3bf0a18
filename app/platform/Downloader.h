#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vesk {

// Downloads one file and keeps it at a given place (replacing an older file there, making the
// folder). Blocking; the model calls it off the main thread. Throws vesk::Error with the sentence
// for the person when the download fails or the server answers outside 200 to 299.
class Downloader {
public:
    // A fraction from 0 to 1, only when the server states the size; called from any thread.
    using Progress = std::function<void(double)>;

    virtual ~Downloader() = default;
    virtual std::filesystem::path fetch(const std::string& address,
                                        const std::filesystem::path& keepAt,
                                        const Progress& progress) = 0;
};

} // namespace vesk
