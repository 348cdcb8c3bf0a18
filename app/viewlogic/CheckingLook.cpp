#include "app/viewlogic/CheckingLook.h"

#include <algorithm>

namespace vesk::CheckingLook {

std::optional<QString> waitingName(std::string_view id) {
    struct Name {
        std::string_view id;
        const char* name;
    };
    static constexpr std::array<Name, 9> names{{{"macos", "macOS"},
                                                {"chip", "Apple chip"},
                                                {"virt", "Virtualization"},
                                                {"memory", "Memory"},
                                                {"disk", "Free disk space"},
                                                {"place", "Where the app is"},
                                                {"user", "Your Mac account"},
                                                {"power", "After a power failure"},
                                                {"sleep", "Staying awake"}}};
    for (const Name& entry : names) {
        if (entry.id == id) {
            return QString::fromUtf8(entry.name);
        }
    }
    return std::nullopt;
}

std::vector<CheckResult> lines(const std::vector<CheckResult>& checks) {
    std::vector<CheckResult> out;
    for (std::string_view id : order) {
        auto found = std::find_if(checks.begin(), checks.end(),
                                  [id](const CheckResult& check) { return check.id == id; });
        if (found != checks.end()) {
            out.push_back(*found);
        }
    }
    return out;
}

bool fine(const CheckResult& check) {
    return check.level == CheckResult::Level::ok || check.level == CheckResult::Level::info;
}

bool done(const std::vector<CheckResult>& checks, int ticked) {
    return !checks.empty() && ticked >= int(lines(checks).size());
}

QString title(const std::vector<CheckResult>& checks, int ticked) {
    if (!done(checks, ticked)) {
        return QStringLiteral("Checking your Mac");
    }
    if (!HostCheck::canContinue(checks)) {
        return QStringLiteral("This Mac cannot run Vesk yet");
    }
    const std::vector<CheckResult> shown = lines(checks);
    const auto warnings = std::count_if(shown.begin(), shown.end(), [](const CheckResult& check) {
        return check.level == CheckResult::Level::warn;
    });
    if (warnings == 0) {
        return QStringLiteral("Your Mac is ready for Vesk");
    }
    if (warnings == 1) {
        return QStringLiteral("Your Mac needs one thing from you");
    }
    return QStringLiteral("Your Mac needs %1 things from you").arg(warnings);
}

std::vector<Row> rows(const std::vector<CheckResult>& checks, int ticked, bool showFine) {
    std::vector<Row> out;
    if (checks.empty()) {
        for (std::string_view id : shownBeforeResults) {
            out.push_back(Row{Row::Kind::waiting, waitingName(id).value_or(QString()), -1});
        }
        return out;
    }
    const std::vector<CheckResult> shown = lines(checks);
    const auto fineCount = std::count_if(shown.begin(), shown.end(), fine);
    const bool summed = done(checks, ticked) && !showFine && fineCount > 1;
    if (summed) {
        out.push_back(Row{Row::Kind::summary,
                          QString::number(fineCount) + QStringLiteral(" checks are fine"), -1});
    }
    for (int i = 0; i < int(shown.size()); ++i) {
        const CheckResult& check = shown[size_t(i)];
        if (summed && fine(check)) {
            continue;
        }
        if (i < ticked) {
            out.push_back(Row{Row::Kind::line, QString(), i});
        } else {
            out.push_back(Row{Row::Kind::waiting,
                              waitingName(check.id).value_or(QString::fromStdString(check.title)),
                              i});
        }
    }
    return out;
}

bool hasFix(const CheckResult& check) {
    return check.level == CheckResult::Level::warn && (check.id == "power" || check.id == "sleep");
}

FixTargets fixTargets(const std::vector<CheckResult>& checks) {
    auto warns = [&checks](std::string_view id) {
        return std::any_of(checks.begin(), checks.end(), [id](const CheckResult& check) {
            return check.id == id && check.level == CheckResult::Level::warn;
        });
    };
    return FixTargets{warns("power"), warns("sleep")};
}

Continue continueButton(const std::vector<CheckResult>& checks, int ticked, bool guideOpen,
                        bool fileVaultNeedsChange) {
    return Continue{done(checks, ticked) && HostCheck::canContinue(checks),
                    !guideOpen && !fileVaultNeedsChange};
}

TickStart tickStart(bool anyResults, int ticked, int lineCount) {
    if (!anyResults) {
        return TickStart{0, false};
    }
    if (ticked >= 1) {
        return TickStart{std::max(ticked, lineCount), false};
    }
    return TickStart{0, true};
}

} // namespace vesk::CheckingLook
