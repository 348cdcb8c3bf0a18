#pragma once

#include <QAbstractButton>

#include <optional>

namespace vesk {

class NightLabel;
class SymbolView;
class Badge;

// A selectable card: a radio mark, a title with an optional badge, and a detail that wraps.
// The whole card is the button; it fills the height it is offered and keeps its content at the
// top left. An absent badge draws nothing; a present but empty one still draws its capsule.
class ChoiceCard : public QAbstractButton {
    Q_OBJECT
public:
    ChoiceCard(const QString& title, const QString& detail, std::optional<QString> badge, bool selected,
               QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    bool hasBadge() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    // Pressing runs the action (clicked); the caller decides what is selected.
    void nextCheckState() override {}

private:
    NightLabel* title_;
    NightLabel* detail_;
    SymbolView* mark_;
    Badge* badge_ = nullptr;
};

// The small capsule beside a title.
class Badge : public QWidget {
    Q_OBJECT
public:
    explicit Badge(const QString& text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace vesk
