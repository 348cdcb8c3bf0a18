#pragma once

#include "app/views/Night.h"

#include <QAbstractButton>
#include <QStringList>

#include <functional>

class QMessageBox;

namespace vesk {

class NightLabel;
class SymbolView;

// A radio card of a choice between two ways of handling Vesk's data: a mark, a title with its
// symbol, and a detail that wraps. The whole card is the button; a chosen card that destroys data
// has a red title.
class DataChoice : public QAbstractButton {
    Q_OBJECT
public:
    DataChoice(const QString& title, const QString& detail, const QString& symbol, bool selected,
               bool warning, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void setDetail(const QString& detail);
    QString detail() const;
    Night::Colour titleColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    bool selected_;
    bool warning_;
    SymbolView* mark_;
    NightLabel* title_;
    NightLabel* detail_;
};

// A short titled list with one symbol before each line.
class WipeList : public QWidget {
    Q_OBJECT
public:
    WipeList(const QString& title, const QString& symbol, const QStringList& lines,
             QWidget* parent = nullptr);
    QStringList lines() const { return lines_; }

private:
    QStringList lines_;
};

// A question before a destructive step: the destructive button is never the default, "Cancel"
// is the default and the escape button. Opened window-modal over `parent` and deleted when it
// closes; `act` runs only when the destructive button was pressed.
QMessageBox* askBeforeDestroying(QWidget* parent, const QString& title, const QString& message,
                                 const QString& destroy, std::function<void()> act);

} // namespace vesk
