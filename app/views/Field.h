#pragma once

#include <QLineEdit>
#include <QWidget>

namespace vesk {

class NightLabel;

// A labelled text field: the label in 13-point medium soft text over a borderless field of
// 15-point type in a rounded box, at least 44 high; `secure` hides the characters.
class Field : public QWidget {
    Q_OBJECT
public:
    Field(const QString& label, const QString& prompt, bool secure, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* edit() const { return edit_; }
    bool secure() const;

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    NightLabel* label_;
    QLineEdit* edit_;
};

} // namespace vesk
