/*
 * Manages a desktop entry that starts a program at sign-in. registerItem() writes the text from
 * entryText(), unregister() deletes the file, and status() reads it back and compares its Exec
 * line with what execValue() gives for the same program. Nothing is remembered between calls, so
 * the file on disk is the whole state. A change to the text execValue() gives makes entries
 * written earlier count as not registered.
 */
#include "app/platform/LoginItem.h"

#include "core/foundation/Files.h"
#include "core/foundation/Paths.h"

#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>

namespace vesk {

namespace {

// Characters that make a desktop entry's argument need quotes.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

// A carriage return is dropped at the end, so that a line ending in CRLF still compares equal.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

LoginItem::LoginItem() : LoginItem(autostartFolder(), thisProgram()) {}

LoginItem::LoginItem(std::filesystem::path folder, std::optional<std::filesystem::path> program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

std::filesystem::path LoginItem::autostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value fails this test, and the default folder is used.
    if (config && std::filesystem::path(config).is_absolute()) {
        return std::filesystem::path(config) / "autostart";
    }
    return Paths::current().home() / ".config" / "autostart";
}

std::optional<std::filesystem::path> LoginItem::thisProgram() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return std::nullopt;
    }
    return program;
}

// Two layers of escaping, quoting first and then string escapes, which a desktop undoes in
// reverse. The path /opt/a $b becomes "/opt/a \$b" and then "/opt/a \\$b"; /opt/50% needs no
// quotes and becomes /opt/50%%.
std::string LoginItem::execValue(const std::filesystem::path& program) {
    const std::string path = program.string();
    std::string argument;
    if (path.find_first_of(reserved) == std::string::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                argument += '\\';
            }
            argument += c;
        }
        argument += '"';
    }
    // Field codes begin with a percent sign; then the general escapes of a string value.
    std::string value;
    for (char c : argument) {
        switch (c) {
        case '%':
            value += "%%";
            break;
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string LoginItem::entryText(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vesk for Mac\n"
           "Comment=Keeps Vesk running and updated\n"
           "Exec=" +
           execValue(program) +
           "\n"
           "Terminal=false\n";
}

LoginItem::Status LoginItem::status() const {
    if (!program_) {
        return Status::notFound;
    }
    const std::optional<std::string> text = Files::read(entry());
    if (!text) {
        return Status::notRegistered;
    }
    bool inEntry = false;
    std::optional<std::string> exec;
    bool hidden = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Keys count only inside [Desktop Entry], so an Exec in another group is ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // Split at the first equals sign, so a value may hold more of them.
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string::npos) {
            continue;
        }
        const std::string name = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = trimmed(std::string_view(line).substr(equals + 1));
        // When a key is repeated, the last one wins.
        if (name == "Exec") {
            exec = value;
        } else if (name == "Hidden") {
            hidden = value == "true";
        }
    }
    // Compares escaped text with escaped text. A missing Exec, another program or an added
    // argument counts as not registered.
    return exec == execValue(*program_) && !hidden ? Status::enabled : Status::notRegistered;
}

std::optional<std::string> LoginItem::registerItem() const {
    if (!program_) {
        return std::string("The path of Vesk for Mac could not be read.");
    }
    // The file helpers report by exception; this turns it into the returned text.
    try {
        Files::makeFolders(folder_, 0700);
        Files::writeAtomically(entry(), entryText(*program_), 0644);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

std::optional<std::string> LoginItem::unregister() const {
    std::error_code error;
    // A file that is not there sets no error, so removing twice succeeds.
    std::filesystem::remove(entry(), error);
    if (error) {
        return error.message();
    }
    Files::syncFolder(folder_);
    return std::nullopt;
}

} // namespace vesk
