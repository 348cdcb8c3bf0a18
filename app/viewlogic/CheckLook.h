#pragma once

#include "core/host/HostCheck.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace vesk {

// What one line of the host checks shows: the level's symbol and colour, what a screen reader
// says about it, the fix text only when the person has to act and no guide says it better, and
// the guide's button while the line has a guide.
struct CheckLineLook {
    enum class Tint { good, needs };

    QString symbol;
    Tint tint = Tint::good;
    // "Fine" for ok only; every other level needs the person, info included.
    QString accessibleLabel;
    std::optional<QString> fix;
    // "Fix…" or "Close"; absent without a guide.
    std::optional<QString> button;
    // The guide is unfolded under the line.
    bool panel = false;

    static CheckLineLook of(const CheckResult& check, bool hasGuide, bool open);

    friend bool operator==(const CheckLineLook&, const CheckLineLook&) = default;
};

// The technical list of the host checks: which checks get a block, and what each block holds.
namespace ChecksListLook {

enum class Tint { primary, orange, red };

struct Block {
    QString symbol;
    Tint tint = Tint::primary;
    // Opened by the block's button; absent without a title or without a usable address.
    std::optional<QUrl> action;
    // The "more" disclosure needs both its title and its text.
    bool more = false;

    friend bool operator==(const Block&, const Block&) = default;
};

// No block for a check at level ok.
std::optional<Block> block(const CheckResult& check);
// The uncoloured symbol of the level in the list of everything that was checked.
QString plainSymbol(CheckResult::Level level);
// An address that parses and names its scheme; anything else opens nothing.
std::optional<QUrl> address(const std::string& text);

} // namespace ChecksListLook

} // namespace vesk
