#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace vesk {

struct AppContext;
class AppModel;
class Field;
class NightLabel;
class PageTitle;
class Lede;

// One line of the birth record: a label in an 80-point column and its value, large in the
// accent colour for the name; the value can be selected and copied.
class BornLine : public QWidget {
    Q_OBJECT
public:
    BornLine(const QString& label, const QString& value, bool big, QWidget* parent = nullptr);

    QString label() const;
    QString value() const;
    bool big() const { return big_; }

private:
    NightLabel* label_;
    NightLabel* value_;
    bool big_;
};

// The page that shows the Vesk's birth record (its name, birthday and, when connected, its
// address) and takes an optional nickname, which Next sends, empty or not.
class BornPage : public QWidget {
    Q_OBJECT
public:
    BornPage(AppContext& context, QString nickname = {}, QWidget* parent = nullptr);

    QString title() const;
    QList<BornLine*> lines() const;
    // "It runs on this Mac on its own." in place of the lines; hidden when the lines show.
    Lede* aloneLede() const { return alone_; }
    Field* nicknameField() const { return nickname_; }
    QPushButton* nextButton() const { return next_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void follow();

    AppModel& model_;
    PageTitle* title_;
    QWidget* record_;
    QVBoxLayout* recordLines_;
    Lede* alone_;
    Field* nickname_;
    QPushButton* next_;
};

} // namespace vesk
