/*
 * Builds the assistant's first page and keeps its wording and its optional bring-back choice in
 * step with the model. The constructor lays out the fixed parts once, then refresh() fills them,
 * and two model signals run refresh() again. shownCopy_ records which copy the present choice was
 * built for, so the choice widget is replaced only when that answer changes.
 */
#include "app/views/WelcomePage.h"

#include "app/model/AppModel.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/KeptChoices.h"
#include "app/views/NightLabel.h"
#include "core/setup/AppWords.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Passes the length along because a string_view need not end in a null character.
QString q(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

} // namespace

WelcomePage::WelcomePage(AppContext& context, std::function<void()> next, QWidget* parent)
    : QWidget(parent), model_(context.model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    title_ = new NightLabel(QString(), Night::ink, 30, QFont::Bold);
    QFont titleFont = title_->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    title_->setFont(titleFont);
    column->addWidget(title_);

    lede_ = new NightLabel(q(AppWords::welcomeLede), Night::soft, 17);
    column->addWidget(lede_);

    choiceBox_ = new QWidget;
    auto* choiceColumn = new QVBoxLayout(choiceBox_);
    choiceColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(choiceBox_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 0);
    row->addWidget(new DebugDetailsToggle(context.defaults), 0, Qt::AlignVCenter);
    row->addStretch(1);
    next_ = new AmberButton(QString());
    next_->setDefault(true);
    row->addWidget(next_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    connect(next_, &QPushButton::clicked, this, [next = std::move(next)] {
        if (next) {
            next();
        }
    });
    connect(&model_, &AppModel::desiredChanged, this, &WelcomePage::refresh);
    connect(&model_, &AppModel::keptProblemChanged, this, &WelcomePage::refresh);
    refresh();
}

void WelcomePage::refresh() {
    const DesiredState& desired = model_.desired();
    // Once setup is done the ordinary greeting returns, even though wipedAt may still be set.
    const bool afterWipe = desired.wipedAt.has_value() && !desired.setupDone;
    title_->setText(afterWipe ? QStringLiteral("Welcome back") : q(AppWords::welcomeTitle));
    next_->setText(afterWipe ? q(AppWords::startVesk) : q(AppWords::setUpButton));
    next_->updateGeometry();

    std::optional<KeptData::Copy> copy;
    if (afterWipe) {
        copy = KeptData(model_.paths()).waiting();
    }
    // Two empty values also count as equal. Leaving here keeps a choice the person is using from
    // being rebuilt by an unrelated model change.
    if (copy == shownCopy_) {
        return;
    }
    shownCopy_ = copy;
    if (bringBack_) {
        // Hiding and unparenting take the old choice off the page at once, while deleteLater()
        // keeps the object alive until any handler of its own has returned.
        bringBack_->hide();
        bringBack_->setParent(nullptr);
        bringBack_->deleteLater();
        bringBack_ = nullptr;
    }
    if (copy) {
        bringBack_ = new BringBackChoice(model_, *copy);
        choiceBox_->layout()->addWidget(bringBack_);
    }
    choiceBox_->setVisible(bringBack_ != nullptr);
}

} // namespace vesk
