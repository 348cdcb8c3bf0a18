/*
 * Fixes the colour, size and weight of two text styles by passing them to NightLabel.
 */
#include "app/views/PageTitle.h"

namespace vesk {

PageTitle::PageTitle(const QString& text, QWidget* parent) : NightLabel(text, Night::ink, 26, QFont::Bold, parent) {
    setAccessibleName(text);
}

Lede::Lede(const QString& text, QWidget* parent) : NightLabel(text, Night::soft, 15, QFont::Normal, parent) {}

} // namespace vesk
