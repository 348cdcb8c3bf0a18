#pragma once

#include <QWidget>

class QPushButton;

namespace vesk {

struct AppContext;
class Card;
class CodeRow;
class IconTile;
class NightLabel;
class NumberedSteps;
class QuietLink;
class SymbolLine;

// The assistant's optional page that signs Vesk's agents in to a Claude plan: the plan card with
// its steps and either the start row or, while the stack waits for it, the row for Claude's code;
// the note on ChatGPT plans, the setup message, and the way on without a plan, asked first. It
// has no button of its own to go on: the stack's next step takes the assistant on.
class PlanPage : public QWidget {
    Q_OBJECT
public:
    PlanPage(AppContext& context, QString code = {}, bool confirmingSkip = false,
             QWidget* parent = nullptr);

    bool confirmingSkip() const { return confirmingSkip_; }

    IconTile* tile() const { return tile_; }
    QWidget* signedIn() const { return signedIn_; }
    NumberedSteps* steps() const { return steps_; }
    CodeRow* codeRow() const { return codeRow_; }
    QuietLink* openAgainLink() const { return openAgain_; }
    QWidget* startRow() const { return startRow_; }
    QWidget* startingLine() const { return starting_; }
    QPushButton* signInButton() const { return signIn_; }
    SymbolLine* note() const { return note_; }
    QWidget* message() const { return message_; }
    QWidget* skipRow() const { return skipRow_; }
    QuietLink* skipLink() const { return skipLink_; }
    Card* skipCard() const { return skipCard_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* skipButton() const { return skip_; }

private:
    void refresh();
    void press();
    void openAgain();
    void closeSkip();

    AppContext& context_;
    bool confirmingSkip_;
    IconTile* tile_;
    QWidget* signedIn_;
    QWidget* below_;
    NumberedSteps* steps_;
    QWidget* codeBox_;
    CodeRow* codeRow_;
    QuietLink* openAgain_;
    QWidget* startRow_;
    QWidget* starting_;
    QPushButton* signIn_;
    SymbolLine* note_;
    QWidget* message_;
    QWidget* skipRow_;
    QuietLink* skipLink_;
    Card* skipCard_;
    QPushButton* cancel_;
    QPushButton* skip_;
};

} // namespace vesk
