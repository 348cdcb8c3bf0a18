#pragma once

#include "app/model/SetupStep.h"
#include "app/viewlogic/StepRowLook.h"

#include <QWidget>

namespace vesk {

class NightLabel;
class Spinner;
class SymbolView;

// One setup step with its state: a spinner or a status symbol, the step's title, and below it
// the state's words (red for a failure), which the person can select and copy.
class StepRow : public QWidget {
    Q_OBJECT
public:
    StepRow(SetupStep step, const StepState& state, QWidget* parent = nullptr);

    const StepRowLook& look() const { return look_; }
    NightLabel* wordsLabel() const { return words_; }
    SymbolView* symbolView() const { return symbol_; }

private:
    StepRowLook look_;
    SymbolView* symbol_ = nullptr;
    Spinner* spinner_ = nullptr;
    NightLabel* title_ = nullptr;
    NightLabel* words_ = nullptr;
};

} // namespace vesk
