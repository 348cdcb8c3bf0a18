#include "app/viewlogic/CheckLook.h"

namespace vesk {

CheckLineLook CheckLineLook::of(const CheckResult& check, bool hasGuide, bool open) {
    using Level = CheckResult::Level;
    CheckLineLook look;
    switch (check.level) {
    case Level::ok:
    case Level::info:
        look.symbol = QStringLiteral("checkmark.circle.fill");
        look.tint = Tint::good;
        break;
    case Level::warn:
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tint = Tint::needs;
        break;
    case Level::stop:
        look.symbol = QStringLiteral("xmark.octagon.fill");
        look.tint = Tint::needs;
        break;
    }
    look.accessibleLabel =
        check.level == Level::ok ? QStringLiteral("Fine") : QStringLiteral("Needs you");
    if (check.level == Level::stop || (check.level == Level::warn && !hasGuide)) {
        look.fix = QString::fromStdString(check.fix);
    }
    if (hasGuide) {
        look.button = open ? QStringLiteral("Close") : QStringLiteral("Fix\u2026");
    }
    look.panel = hasGuide && open;
    return look;
}

namespace ChecksListLook {

std::optional<QUrl> address(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (text.empty() || !url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

std::optional<Block> block(const CheckResult& check) {
    using Level = CheckResult::Level;
    Block b;
    switch (check.level) {
    case Level::ok:
        return std::nullopt;
    case Level::info:
        b.symbol = QStringLiteral("info.circle");
        b.tint = Tint::primary;
        break;
    case Level::warn:
        b.symbol = QStringLiteral("exclamationmark.triangle");
        b.tint = Tint::orange;
        break;
    case Level::stop:
        b.symbol = QStringLiteral("xmark.circle");
        b.tint = Tint::red;
        break;
    }
    if (check.actionTitle && check.actionURL) {
        b.action = address(*check.actionURL);
    }
    b.more = check.moreTitle.has_value() && check.more.has_value();
    return b;
}

QString plainSymbol(CheckResult::Level level) {
    switch (level) {
    case CheckResult::Level::ok:
        return QStringLiteral("checkmark");
    case CheckResult::Level::info:
        return QStringLiteral("info.circle");
    case CheckResult::Level::warn:
        return QStringLiteral("exclamationmark.triangle");
    case CheckResult::Level::stop:
        break;
    }
    return QStringLiteral("xmark.circle");
}

} // namespace ChecksListLook

} // namespace vesk
