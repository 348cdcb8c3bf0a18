#pragma once

#include <QString>

#include <filesystem>

namespace vesk {

class FileRevealer;
class UrlOpener;

// What views ask of the desktop: the clipboard, opening an address in the browser and showing a
// file in the file manager, the latter two through the app's own desktop layers.
class Desktop {
public:
    Desktop(UrlOpener& urls, FileRevealer& files);

    // Replaces the clipboard's content with plain text.
    void copy(const QString& text);
    // False when the address is not one the app opens, or no browser could be asked.
    bool open(const QString& address);
    bool reveal(const std::filesystem::path& file);

private:
    UrlOpener& urls_;
    FileRevealer& files_;
};

} // namespace vesk
