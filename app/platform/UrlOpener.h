#pragma once

#include <string>

namespace vesk {

// Opens a web address in the person's browser. Blocking and quick.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address is not one the app opens, or no browser could be asked.
    virtual bool open(const std::string& address) = 0;
};

} // namespace vesk
