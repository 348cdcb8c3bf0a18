#pragma once

class QWidget;

namespace vesk {

// Small fades and moves. Tests and the screen renderer turn motion off, so every change shows its
// end state at once.
namespace Motion {

void setInstant(bool instant);
bool instant();

// Shows `widget` unfolding from the top while it fades in, over `ms` milliseconds (ease-out).
void unfold(QWidget* widget, int ms = 200);
// The reverse: folds `widget` up to its top edge while it fades out, then deletes it.
void foldAway(QWidget* widget, int ms = 200);

} // namespace Motion

} // namespace vesk
