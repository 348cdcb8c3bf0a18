#pragma once

#include <QWidget>

#include <string>

class QPushButton;

namespace vesk {

struct AppContext;
class ChoiceCard;
class Field;
class NightLabel;
class NumberedSteps;
class PageTitle;
class QuietLink;
class SymbolLine;

// The assistant's page for the AI company and its API key: two company cards, the company's
// guide with its console button, the notice for a key whose account has no credit, the hidden
// key field and the button that sends the key, or has the kept one checked again. It has no
// button of its own to go on: the stack's next step takes the assistant on.
class BrainPage : public QWidget {
    Q_OBJECT
public:
    explicit BrainPage(AppContext& context, QWidget* parent = nullptr);

    const std::string& company() const { return company_; }
    bool pastingOther() const { return pastingOther_; }

    PageTitle* title() const { return title_; }
    ChoiceCard* companyCard(const std::string& company) const;
    NumberedSteps* guide() const { return guide_; }
    QPushButton* consoleButton() const { return console_; }
    QWidget* notice() const { return notice_; }
    SymbolLine* noticeLine() const { return noticeLine_; }
    QuietLink* differentKeyLink() const { return differentKey_; }
    Field* keyField() const { return field_; }
    QWidget* message() const { return message_; }
    QWidget* checking() const { return checking_; }
    NightLabel* checkingWords() const { return checkingWords_; }
    QPushButton* checkButton() const { return check_; }

private:
    void choose(const std::string& company);
    void refresh();
    void press();

    AppContext& context_;
    std::string company_;
    bool pastingOther_ = false;
    PageTitle* title_;
    ChoiceCard* anthropic_;
    ChoiceCard* openai_;
    NumberedSteps* guide_;
    QPushButton* console_;
    QWidget* notice_;
    SymbolLine* noticeLine_;
    QuietLink* differentKey_;
    Field* field_;
    NightLabel* fieldLabel_ = nullptr;
    QWidget* message_;
    QWidget* checking_;
    NightLabel* checkingWords_;
    QPushButton* check_;
};

} // namespace vesk
