#pragma once

#include "core/setup/NativeSetup.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>

// What the key page shows: the chosen AI company's words and which of its parts are there.
namespace vesk::BrainLook {

inline constexpr const char* anthropic = "anthropic";
inline constexpr const char* openai = "openai";
// A key state that tells of a right key on an account without credit.
inline constexpr const char* noCredit = "no_credit";
// The fewest characters "Check Key" sends.
inline constexpr qsizetype shortestKey = 10;

// One company's words on the page. Every company that is not Anthropic takes OpenAI's words; the
// guide and the console address are looked up by the company's own value.
struct Company {
    QString cardTitle;
    QString cardDetail;
    QString name;
    QString consoleButton;
    QString consoleName;
    QString prompt;
    QString fieldLabel;
    QStringList guide;
    // Absent when the company has no console address or it is no address.
    std::optional<QUrl> console;

    friend bool operator==(const Company&, const Company&) = default;
};
Company company(const std::string& value);

// The born Vesk's name, else "Vesk".
QString vesksName(const std::optional<SetupState>& setup);
// The company's key state as the stack reported it; empty when it reported none.
std::string keyState(const std::optional<SetupState>& setup, const std::string& company);

struct Look {
    QString title;
    // The no-credit notice and "Use a different key".
    bool notice = false;
    QString noticeText;
    // The key field and the setup message under it.
    bool field = false;
    // The progress line while the key is being checked.
    bool checking = false;
    QString checkingText;
    // "Check Key", pressed by Return; otherwise "Check Again", which Return never presses.
    bool checkKey = true;
    QString buttonTitle;
    bool buttonEnabled = false;

    friend bool operator==(const Look&, const Look&) = default;
};
Look look(const std::optional<SetupState>& setup, const std::optional<std::string>& working,
          const std::string& company, const QString& key, bool pastingOther);

// Characters as a person counts them: a letter with its marks, or a CR LF pair, counts once.
qsizetype characters(const QString& text);

} // namespace vesk::BrainLook
