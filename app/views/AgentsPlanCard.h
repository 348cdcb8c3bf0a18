#pragma once

#include "app/views/Card.h"

class QPushButton;

namespace vesk {

struct AppContext;
class CodeRow;
class IconTile;
class NightLabel;

// The settings' card on how Vesk's agents are paid for, with the same Claude plan sign-in as the
// assistant's plan page in a smaller form: the sign-in button at the end of the header, the row
// for Claude's code while the stack waits for it, and the setup message.
class AgentsPlanCard : public Card {
    Q_OBJECT
public:
    // `code` is what the code field starts with.
    explicit AgentsPlanCard(AppContext& context, QString code = {}, QWidget* parent = nullptr);
    // The settings' General tab builds it with an empty code.
    AgentsPlanCard(AppContext& context, QWidget* parent);

    IconTile* tile() const { return tile_; }
    NightLabel* line() const { return line_; }
    QPushButton* signInButton() const { return signIn_; }
    CodeRow* codeRow() const { return codeRow_; }

private:
    void refresh();

    AppContext& context_;
    IconTile* tile_;
    NightLabel* line_;
    QPushButton* signIn_;
    CodeRow* codeRow_;
};

} // namespace vesk
