#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QAbstractButton;
class QPushButton;

namespace vesk {

struct AppContext;
class AppModel;
class Field;
class Lede;
class NightLabel;
class SymbolView;

namespace IdentityParts {
class LinkButton;
}

// The page that takes the 6-digit code the stack had e-mailed: six digits go to the stack by
// themselves, Confirm sends the field again on request. It also asks for a new code, sends the
// code to another address, or goes on as an Independent Vesk.
class EmailPage : public QWidget {
    Q_OBJECT
public:
    EmailPage(AppContext& context, QWidget* parent = nullptr);

    Field* codeField() const { return code_; }
    Field* newEmailField() const { return newEmail_; }
    Lede* lede() const { return lede_; }
    // The stack's own e-mail problem above the code field; hidden when it is not shown.
    NightLabel* emailProblem() const { return problem_; }
    QWidget* changeRow() const { return changeRow_; }
    bool changing() const { return changing_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* sendThereButton() const { return sendThere_; }
    QAbstractButton* resendButton() const;
    QAbstractButton* changeButton() const;
    QAbstractButton* independentButton() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();
    void codeChanged(const QString& typed);
    void sendCode(const std::string& code);
    void flipChanging();
    void sendThere();
    void showChanging();

    AppModel& model_;
    Lede* lede_;
    QWidget* problemRow_;
    NightLabel* problem_;
    Field* code_;
    QWidget* changeRow_;
    Field* newEmail_;
    QPushButton* sendThere_;
    IdentityParts::LinkButton* resend_;
    IdentityParts::LinkButton* change_;
    QPushButton* confirm_;
    IdentityParts::LinkButton* independent_;
    bool changing_ = false;
    // What the code field held before its latest change, and the code this page sent last.
    QString shown_;
    std::optional<std::string> lastSent_;
};

} // namespace vesk
