/*
 * Two cards each carry a callback that hands their kind to the page's choose, which starts a
 * coroutine that stores the kind through the model and afterwards calls the caller's next step.
 * The highlight does not come from the press: the model announces a changed desired state, follow
 * reads the stored kind back, and each card repaints if its own flag differs. The stored kind in
 * the model is thus the one source for which card looks selected.
 */
#include "app/views/KindPage.h"

#include "app/model/AppModel.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/IconTile.h"
#include "app/views/IdentityParts.h"
#include "app/views/InstallStrip.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/SetupMessage.h"
#include "app/views/SymbolView.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vesk {

using IdentityParts::words;

namespace {

// Turns a list of string views into owned Qt strings, keeping the order, so the cards hold copies
// rather than views.
QStringList texts(const auto& list) {
    QStringList all;
    for (std::string_view item : list) {
        all.append(words(item));
    }
    return all;
}

// Awaits the choice, then moves on, unless the window the page was in is gone by then.
QCoro::Task<> chooseThenNext(AppModel& model, SetupKind kind, std::function<void()> next,
                             QPointer<QWidget> window) {
    // The arguments are taken by value because this coroutine can outlive the page that started
    // it: next is its own copy, and the window is held by a pointer that turns null when the
    // window is destroyed. The model is only a reference, so it must live until the wait is over.
    auto choosing = model.chooseSetupKind(kind);
    co_await choosing;
    // An empty next is allowed; the kind is still stored and nothing follows.
    if (window && next) {
        next();
    }
}

} // namespace

// Builds the whole card once; afterwards only the border changes. The points are laid out as rows
// here and also kept for the accessor.
KindCard::KindCard(SetupKind kind, const QString& detail, const QStringList& points, bool primary, bool selected,
                   std::function<void()> action, QWidget* parent)
    : QWidget(parent), kind_(kind), points_(points), primary_(primary), selected_(selected) {
    const bool connected = kind == SetupKind::connected;
    const QString title = words(vesk::title(kind));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconTile(connected ? QStringLiteral("network") : QStringLiteral("lock.laptopcomputer"),
                                   connected ? Night::blue : Night::graphite, 32),
                      0, Qt::AlignVCenter);
    auto* heading = new NightLabel(title, Night::ink, 17, QFont::DemiBold);
    header->addWidget(heading, 1, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(new NightLabel(detail, Night::soft, 13));

    auto* list = new QVBoxLayout;
    list->setSpacing(6);
    for (const QString& point : points) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* tick = new SymbolView(QStringLiteral("checkmark"), Night::good, 11, Symbols::Weight::bold);
        auto* text = new NightLabel(point, Night::soft, 12.5);
        // The mark sits on the first line of its point: centred on that line's height.
        const int lineHeight = QFontMetrics(text->font()).height();
        tick->setFixedSize(11, lineHeight);
        row->addWidget(tick, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        list->addLayout(row);
    }
    column->addLayout(list);
    column->addSpacing(4);
    // The stretch takes up any spare height, so when the other card is taller the buttons still
    // line up at the bottom.
    column->addStretch(1);

    QString label = QStringLiteral("Choose ") + title;
    // The cast gives both branches of the conditional the same pointer type.
    button_ = primary ? static_cast<QPushButton*>(new AmberButton(label)) : IdentityParts::borderedButton(label);
    // Without this, Enter in a dialog could press a card's button as the default one and store a
    // kind nobody picked.
    button_->setAutoDefault(false);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    column->addWidget(button_);
}

// Repaints only on a real change, so follow can call this on both cards at every model signal.
void KindCard::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

// The border is worked out from the two flags at paint time, so there is no stored border to keep
// in step with setSelected.
void KindCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Night::Look look = Appearance::look(this);
    const IdentityLook::CardBorder line = border();
    paintPanel(painter, QRectF(rect()), 12, Night::row.in(look),
               (line.accent ? Night::accent : Night::separator).in(look), line.width);
}

KindPage::KindPage(AppContext& context, std::function<void()> next, QWidget* parent)
    : QWidget(parent), model_(context.model), next_(std::move(next)) {
    QVBoxLayout* column = IdentityParts::pageColumn(this);
    column->addWidget(new InstallStrip(model_));
    column->addWidget(new PageTitle(words(NativeWords::kindTitle)));
    column->addWidget(new Lede(words(NativeWords::kindLede)));

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    connected_ = new KindCard(SetupKind::connected, words(NativeWords::connectedDetail),
                              texts(NativeWords::connectedPoints), true, false,
                              [this] { choose(SetupKind::connected); });
    independent_ = new KindCard(SetupKind::independent, words(NativeWords::independentDetail),
                                texts(NativeWords::independentPoints), false, false,
                                [this] { choose(SetupKind::independent); });
    // One row, one stretch each: both cards as wide and as tall as the row.
    cards->addWidget(connected_, 1);
    cards->addWidget(independent_, 1);
    column->addLayout(cards);

    column->addWidget(new NightLabel(words(NativeWords::kindFooter), Night::mute, 12.5));
    column->addWidget(new SetupMessage(model_));

    // Both cards are built unselected, so the direct call after connecting is what shows a kind
    // stored before the page opened.
    connect(&model_, &AppModel::desiredChanged, this, &KindPage::follow);
    follow();
}

// With nothing stored, the empty optional equals neither kind and both cards are unselected. With
// connected stored, the first comparison is true and the second false, so at most one card is
// selected.
void KindPage::follow() {
    const std::optional<SetupKind> stored = model_.desired().setupKind;
    connected_->setSelected(stored == SetupKind::connected);
    independent_->setSelected(stored == SetupKind::independent);
}

void KindPage::choose(SetupKind kind) {
    // The window is looked up at the moment of the press, and the page itself is not passed on, so
    // next still runs if only the page has been replaced while its window stays.
    IdentityParts::launch(chooseThenNext(model_, kind, next_, QPointer<QWidget>(window())));
}

} // namespace vesk
