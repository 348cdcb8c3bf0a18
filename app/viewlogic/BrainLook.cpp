#include "app/viewlogic/BrainLook.h"

#include "core/setup/NativeWords.h"

#include <QTextBoundaryFinder>

namespace vesk::BrainLook {

Company company(const std::string& value) {
    const bool isAnthropic = value == anthropic;
    Company words;
    words.cardTitle = isAnthropic ? QStringLiteral("Anthropic") : QStringLiteral("OpenAI");
    words.cardDetail = isAnthropic ? QStringLiteral("Claude · recommended") : QStringLiteral("ChatGPT");
    words.name = words.cardTitle;
    words.consoleName =
        isAnthropic ? QStringLiteral("the Claude Console") : QStringLiteral("the OpenAI Platform");
    words.consoleButton = isAnthropic ? QStringLiteral("Open the Claude Console")
                                      : QStringLiteral("Open the OpenAI Platform");
    words.prompt = isAnthropic ? QStringLiteral("sk-ant-…") : QStringLiteral("sk-…");
    words.fieldLabel = words.name + QStringLiteral(" API key");
    if (auto steps = NativeWords::keyGuide.find(value); steps != NativeWords::keyGuide.end()) {
        for (const std::string& step : steps->second) {
            words.guide.append(QString::fromStdString(step));
        }
    }
    if (auto page = NativeWords::consoleURL.find(value); page != NativeWords::consoleURL.end()) {
        const QUrl url(QString::fromStdString(page->second), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
            words.console = url;
        }
    }
    return words;
}

QString vesksName(const std::optional<SetupState>& setup) {
    if (setup && setup->born) {
        return QString::fromStdString(setup->born->name);
    }
    return QString::fromUtf8(NativeWords::unnamed.data(), qsizetype(NativeWords::unnamed.size()));
}

std::string keyState(const std::optional<SetupState>& setup, const std::string& company) {
    if (!setup || !setup->keys) {
        return {};
    }
    auto it = setup->keys->find(company);
    return it == setup->keys->end() ? std::string() : it->second;
}

Look look(const std::optional<SetupState>& setup, const std::optional<std::string>& working,
          const std::string& chosen, const QString& key, bool pastingOther) {
    const Company words = company(chosen);
    const bool withoutCredit = keyState(setup, chosen) == noCredit;
    Look look;
    look.title = QString::fromStdString(NativeWords::brainTitle(vesksName(setup).toStdString()));
    look.notice = withoutCredit;
    look.noticeText = QStringLiteral("Your key is right, and kept. Its account has no credit yet: "
                                     "add credit in ") +
                      words.consoleName + QStringLiteral(", then press Check Again.");
    look.field = !withoutCredit || pastingOther;
    look.checking = working == "key";
    look.checkingText = QStringLiteral("Checking the key with ") + words.name + QStringLiteral("…");
    look.checkKey = look.field;
    if (look.checkKey) {
        look.buttonTitle = QStringLiteral("Check Key");
        look.buttonEnabled = !working && characters(key) >= shortestKey;
    } else {
        look.buttonTitle = QStringLiteral("Check Again");
        look.buttonEnabled = !working;
    }
    return look;
}

qsizetype characters(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

} // namespace vesk::BrainLook
