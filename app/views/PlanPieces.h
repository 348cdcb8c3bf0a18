#pragma once

#include "app/views/Night.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;

namespace vesk {

class Field;
class NightLabel;
class SymbolView;

// Lets a model operation that is already under way run to its end without waiting for it here:
// a task let go frees itself when it finishes.
void letRun(QCoro::Task<> task);

// Return (or Enter) anywhere on the page calls press, whichever child has the focus.
void pressOnReturn(QWidget* page, std::function<void()> press);

// A quiet button drawn as a link: accent words, no frame.
class QuietLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit QuietLink(const QString& title, qreal pixelSize = 13, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol beside words that wrap, the symbol on the first line.
class SymbolLine : public QWidget {
    Q_OBJECT
public:
    SymbolLine(const QString& symbol, const QString& text, Night::Colour colour, qreal pixelSize,
               QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    QString symbol() const;

private:
    SymbolView* symbol_;
    NightLabel* text_;
};

// The row where the person pastes the code Claude shows: the field (not secure) and "Finish
// Sign-In" side by side, aligned at the bottom, 10 points apart.
class CodeRow : public QWidget {
    Q_OBJECT
public:
    explicit CodeRow(const QString& code, QWidget* parent = nullptr);
    Field* field() const { return field_; }
    QPushButton* finishButton() const { return finish_; }
    QString code() const;

private:
    Field* field_;
    QPushButton* finish_;
};

} // namespace vesk
