#pragma once

#include "app/viewlogic/IdentityLook.h"
#include "core/setup/NativeSetup.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace vesk {

struct AppContext;
class AppModel;

// One kind of Vesk as a card: its tile and title, a detail, ticked points and the button that
// chooses it, pinned to the card's bottom. The primary card has the amber button; the border
// shows which kind is stored and which is the suggested one.
class KindCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int borderWidth READ borderWidth)
    Q_PROPERTY(bool accentBorder READ accentBorder)
public:
    KindCard(SetupKind kind, const QString& detail, const QStringList& points, bool primary, bool selected,
             std::function<void()> action, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool primary() const { return primary_; }
    SetupKind kind() const { return kind_; }
    QStringList points() const { return points_; }
    QPushButton* button() const { return button_; }
    IdentityLook::CardBorder border() const { return IdentityLook::cardBorder(selected_, primary_); }
    int borderWidth() const { return border().width; }
    bool accentBorder() const { return border().accent; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SetupKind kind_;
    QStringList points_;
    bool primary_;
    bool selected_;
    QPushButton* button_;
};

// The page that asks which kind of Vesk to make: the two kind cards side by side at one height.
// Choosing stores the kind through the model and then moves on; the buttons are never disabled,
// so every press chooses and moves on once more.
class KindPage : public QWidget {
    Q_OBJECT
public:
    KindPage(AppContext& context, std::function<void()> next, QWidget* parent = nullptr);

    KindCard* connectedCard() const { return connected_; }
    KindCard* independentCard() const { return independent_; }
    // Stores the kind, then calls next; returns at once.
    void choose(SetupKind kind);

private:
    void follow();

    AppModel& model_;
    std::function<void()> next_;
    KindCard* connected_;
    KindCard* independent_;
};

} // namespace vesk
