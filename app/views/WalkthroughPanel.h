#pragma once

#include "core/setup/Walkthrough.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace vesk {

class Desktop;
class NightLabel;

// One numbered step of a guide: the step's number (plain digits, 12-point bold accent, at the
// trailing edge of a 16-point column) on the first line of its text (13-point soft, wrapping onto
// as many lines as it needs), 8 points apart.
class NumberedStep : public QWidget {
    Q_OBJECT
public:
    NumberedStep(int number, const QString& text, QWidget* parent = nullptr);

    NightLabel* number() const { return number_; }
    NightLabel* text() const { return text_; }

private:
    NightLabel* number_;
    NightLabel* text_;
};

// The steps in order, numbered from 1, in a column 8 points apart; none for no texts.
class NumberedSteps : public QWidget {
    Q_OBJECT
public:
    explicit NumberedSteps(const QStringList& steps = {}, QWidget* parent = nullptr);

    // Replaces the steps.
    void setSteps(const QStringList& steps);
    QList<NumberedStep*> steps() const { return steps_; }

private:
    QList<NumberedStep*> steps_;
};

// A settings guide on a tinted panel: its numbered steps on the left; on the right the button
// that opens the settings pane and, when given, "Fix It for Me" with its password note. An
// optional view goes under the buttons.
class WalkthroughPanel : public QWidget {
    Q_OBJECT
public:
    WalkthroughPanel(Walkthrough walkthrough, Desktop& desktop, QWidget* trailing = nullptr,
                     std::function<void()> fixForMe = {}, QWidget* parent = nullptr);

    // The event a page posts, with the line's identity, when it unfolds a guide; the assistant
    // then scrolls that line into sight. The panel never posts it itself.
    static constexpr const char* opened = "vesk.mac.walkthrough-opened";

    const Walkthrough& walkthrough() const { return walkthrough_; }
    // The right column's buttons and labels, top to bottom (three with the fix action, else one).
    QList<QWidget*> actions() const { return actions_; }
    QPushButton* settingsButton() const { return settings_; }
    QPushButton* fixButton() const { return fix_; }
    QList<QWidget*> numbers() const { return numbers_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Walkthrough walkthrough_;
    QList<QWidget*> actions_;
    QList<QWidget*> numbers_;
    QPushButton* settings_ = nullptr;
    QPushButton* fix_ = nullptr;
};

} // namespace vesk
