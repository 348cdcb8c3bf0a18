#pragma once

#include <QWidget>

#include <functional>

class QPushButton;
class QLabel;

namespace vesk {

struct AppContext;
class AppModel;
class Field;
class Lede;
class PageTitle;

// The page that asks for the owner's first and last name and e-mail address. The model checks
// the answers and sends them, or keeps them until the stack can take them; its verdict shows in
// the setup message. Each time the page comes on screen with no first name typed, it fills the
// fields from the answers that wait, else the name from the account's full name.
class YouPage : public QWidget {
    Q_OBJECT
public:
    YouPage(AppContext& context, std::function<void()> back, QWidget* parent = nullptr);

    Field* firstField() const { return first_; }
    Field* lastField() const { return last_; }
    Field* emailField() const { return email_; }
    Lede* lede() const { return lede_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* continueButton() const { return continue_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();
    void submit();

    AppModel& model_;
    Lede* lede_;
    Field* first_;
    Field* last_;
    Field* email_;
    QPushButton* back_;
    QPushButton* continue_;
};

// Stands in while the stack does not answer yet or while the answers wait to be sent: a title, a
// spinner and a sentence, and no controls.
class StartingPage : public QWidget {
    Q_OBJECT
public:
    StartingPage(AppContext& context, QWidget* parent = nullptr);

    QString title() const;
    QString lede() const;

private:
    void follow();

    AppModel& model_;
    PageTitle* title_;
    Lede* lede_;
};

} // namespace vesk
