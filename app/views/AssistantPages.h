#pragma once

#include "app/viewlogic/AssistantPage.h"

#include <functional>

class QWidget;

namespace vesk {

struct AppContext;

// What a page of the setup assistant may do to the assistant: move the person to another page,
// and start the install (leaving the room page).
struct AssistantNavigation {
    std::function<void(AssistantPage)> choose;
    std::function<void()> start;
};

// Builds the view of one assistant page, new each time: a page's own state starts afresh
// whenever it is shown again. The caller owns the widget.
QWidget* makeAssistantPage(AssistantPage page, AppContext& context,
                           const AssistantNavigation& navigation);

} // namespace vesk
