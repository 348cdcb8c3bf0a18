/*
 * Builds a row once, in the constructor: StepRowLook::of turns the step and its state into a look,
 * and that look decides which widgets exist. The class has no setter for the look, so a changed
 * state needs a new row. The layouts pass ownership of the child widgets to the row; the pointers
 * kept in the members don't own them.
 */
#include "app/views/StepRow.h"

#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

Night::Colour tintColour(StepRowLook::Tint tint) {
    switch (tint) {
    case StepRowLook::Tint::green:
        return SystemColour::green;
    case StepRowLook::Tint::orange:
        return SystemColour::orange;
    case StepRowLook::Tint::red:
        return SystemColour::red;
    case StepRowLook::Tint::blue:
        return SystemColour::blue;
    case StepRowLook::Tint::tertiary:
        return SystemColour::tertiary;
    case StepRowLook::Tint::standard:
        break;
    }
    // The standard tint lands here. With no default label, a compiler that checks enum switches
    // can point out a tint added later.
    return Night::ink;
}

} // namespace

StepRow::StepRow(SetupStep step, const StepState& state, QWidget* parent)
    : QWidget(parent), look_(StepRowLook::of(step, state)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // The symbol sits in an 18-point column, level with the title's first line.
    auto* iconColumn = new QWidget;
    iconColumn->setFixedWidth(18);
    auto* iconLayout = new QVBoxLayout(iconColumn);
    iconLayout->setContentsMargins(0, 2, 0, 0);
    // One of spinner_ and symbol_ is created and the other stays null, so symbolView() returns
    // null for a spinning row.
    if (look_.spinner) {
        spinner_ = new Spinner(14);
        iconLayout->addWidget(spinner_, 0, Qt::AlignHCenter | Qt::AlignTop);
    } else {
        symbol_ = new SymbolView(look_.symbol, tintColour(look_.tint), 16);
        iconLayout->addWidget(symbol_, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    iconLayout->addStretch(1);
    row->addWidget(iconColumn);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = new NightLabel(look_.title, Night::ink, 13, QFont::Medium);
    column->addWidget(title_);
    // Without words, words_ stays null and wordsLabel() returns null.
    if (look_.words) {
        words_ = new NightLabel(*look_.words, look_.wordsRed ? SystemColour::red : SystemColour::secondary, 12);
        words_->setSelectable(true);
        column->addWidget(words_);
    }
    row->addLayout(column, 1);
    setAccessibleName(look_.words ? look_.title + QStringLiteral(": ") + *look_.words : look_.title);
}

} // namespace vesk
