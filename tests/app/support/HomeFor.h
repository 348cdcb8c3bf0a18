/*
 * Points HOME and XDG_CONFIG_HOME at a test's folder on construction and puts the earlier values
 * back on destruction. The environment belongs to the whole process, so nested scopes must end in
 * reverse order.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

// HOME (and with it the Documents folder) inside the test's home for one scope.
class HomeFor {
public:
    explicit HomeFor(const std::filesystem::path& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // Copied before setenv, which can invalidate the pointer from getenv. An unset
            // variable is kept as nullopt, apart from one set to an empty string, so the
            // destructor can unset it again.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    ~HomeFor() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    HomeFor(const HomeFor&) = delete;
    HomeFor& operator=(const HomeFor&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace vesk::test
