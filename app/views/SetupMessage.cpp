/*
 * Decides in one place, setMessage(), whether the row shows a problem, a notice or nothing, with a
 * problem winning over a notice. The constructor that takes a model builds the row through the
 * plain one, then feeds setMessage() from the model's two change signals. With neither value the
 * row hides itself.
 */
#include "app/views/SetupMessage.h"

#include "app/model/AppModel.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"

#include <QHBoxLayout>

namespace vesk {

SetupMessage::SetupMessage(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    symbol_ = new SymbolView(QString(), Night::needs, 14);
    text_ = new NightLabel(QString(), Night::needs, 13);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    setMessage(std::nullopt, std::nullopt);
}

SetupMessage::SetupMessage(const AppModel& model, QWidget* parent) : SetupMessage(parent) {
    auto text = [](const std::optional<std::string>& value) -> std::optional<QString> {
        if (!value) {
            return std::nullopt;
        }
        return QString::fromStdString(*value);
    };
    // Either signal reads both values again, so when the problem clears, a notice that is still
    // there takes its place. The model is held by reference.
    auto follow = [this, &model, text] { setMessage(text(model.setupProblem()), text(model.setupNotice())); };
    connect(&model, &AppModel::setupProblemChanged, this, follow);
    connect(&model, &AppModel::setupNoticeChanged, this, follow);
    follow();
}

void SetupMessage::setMessage(const std::optional<QString>& problem, const std::optional<QString>& notice) {
    if (problem) {
        symbol_->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), Night::needs);
        text_->setColour(Night::needs);
        text_->setText(*problem);
        text_->setAccessibleName(*problem);
    } else if (notice) {
        symbol_->setSymbol(QStringLiteral("checkmark.circle.fill"), Night::good);
        text_->setColour(Night::good);
        text_->setText(*notice);
        text_->setAccessibleName(*notice);
    }
    setVisible(problem.has_value() || notice.has_value());
    // Emptied as well as hidden, so that text() does not go on returning the last message.
    if (!problem && !notice) {
        symbol_->setSymbol(QString(), Night::needs);
        text_->clear();
    }
}

QString SetupMessage::text() const {
    return text_->text();
}

QString SetupMessage::symbol() const {
    return symbol_->symbol();
}

} // namespace vesk
