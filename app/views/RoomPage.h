#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace vesk {

struct AppContext;
class RoomEditor;

// The assistant's page that asks how much of this computer Vesk may take, before the install
// starts: the room editor, then the debug switch, "Back" and "Set Up Vesk" (the default button).
class RoomPage : public QWidget {
    Q_OBJECT
public:
    RoomPage(AppContext& context, std::function<void()> back, std::function<void()> next,
             QWidget* parent = nullptr);

    RoomEditor* editor() const { return editor_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }

private:
    RoomEditor* editor_;
    QPushButton* back_;
    QPushButton* next_;
};

} // namespace vesk
