/*
 * Puts the room editor above a row with the debug switch and two buttons, and passes each button's
 * click to a function given by the caller. The chosen sizes go from the editor straight to the
 * model, so the callbacks carry no values.
 */
#include "app/views/RoomPage.h"

#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/RoomEditor.h"
#include "core/setup/AppWords.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

RoomPage::RoomPage(AppContext& context, std::function<void()> back, std::function<void()> next,
                   QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    editor_ = new RoomEditor(context.model, false);
    column->addWidget(editor_);
    auto* row = new QHBoxLayout;
    row->addWidget(new DebugDetailsToggle(context.defaults));
    row->addStretch(1);
    back_ = new QPushButton(QStringLiteral("Back"));
    // The function is moved into the lambda and lives as long as the connection. An empty one
    // makes the button do nothing, where calling it would throw std::bad_function_call.
    connect(back_, &QPushButton::clicked, this, [back = std::move(back)] {
        if (back) {
            back();
        }
    });
    row->addWidget(back_);
    next_ = new AmberButton(
        QString::fromUtf8(AppWords::setUpButton.data(), qsizetype(AppWords::setUpButton.size())));
    // Return presses it.
    next_->setDefault(true);
    next_->setAutoDefault(true);
    connect(next_, &QPushButton::clicked, this, [next = std::move(next)] {
        if (next) {
            next();
        }
    });
    row->addWidget(next_);
    column->addLayout(row);
}

} // namespace vesk
