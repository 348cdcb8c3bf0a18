#pragma once

#include <QWidget>

#include <optional>

namespace vesk {

class AppModel;
class NightLabel;
class SymbolView;

// The line under a setup answer: the stack's problem (a warning sign, in the needs colour) or,
// when there is none, its notice (a check mark, in the good colour); nothing otherwise. It wraps
// and is never cut short.
class SetupMessage : public QWidget {
    Q_OBJECT
public:
    explicit SetupMessage(QWidget* parent = nullptr);
    // Follows the model's setup problem and notice from now on; its working words are not shown.
    explicit SetupMessage(const AppModel& model, QWidget* parent = nullptr);

    void setMessage(const std::optional<QString>& problem, const std::optional<QString>& notice);
    QString text() const;
    QString symbol() const;

private:
    SymbolView* symbol_;
    NightLabel* text_;
};

} // namespace vesk
