/*
 * Lets a person type a name, checks it after a pause and takes it on request. Each edit ends the
 * pending pause and may launch a new coroutine, which waits, asks the checker and stores the
 * answer as the verdict; refresh then redraws the button, the verdict row and the way back from
 * the current fields. Two counters tell stale pauses and checks from the latest ones. The
 * coroutines run detached, so they carry a shared alive flag and test it after waiting before they
 * touch the view again.
 */
#include "app/views/ChooseOwnName.h"

#include "app/viewlogic/AddressLook.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/IdentityParts.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"
#include "core/setup/NativeWords.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The length is passed along because a string_view need not end in a zero.
QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

// Lets a task run with nobody awaiting it. The coroutine has already started when it gets here,
// and dropping the handle does not stop it, so it must guard its own use of anything that may be
// gone.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// Keeps only the born address; the answer shows through the model's fields.
QCoro::Task<> bornOnly(AppModel& model) {
    // An empty name stands for no own name. The task is held in a local so that it lives in this
    // coroutine's frame while awaited.
    auto choosing = model.chooseName(std::string());
    co_await choosing;
}

// The rounded box the name is typed in, painted in the window's look.
class NameBox : public QWidget {
public:
    NameBox() = default;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Night::Look look = Appearance::look(this);
        paintPanel(painter, QRectF(rect()), 8, Night::row.in(look), Night::separator.in(look), 1);
    }
};

using IdentityParts::LinkButton;

} // namespace

// Members are set in the order of their declaration, so drawn_ reads verdict_ after the given
// verdict was moved into it.
ChooseOwnName::ChooseOwnName(AppContext& context, const QString& typed,
                             std::optional<AppModel::NameCheck> verdict, QWidget* parent)
    : QWidget(parent), model_(context.model), typed_(typed.toStdString()),
      verdict_(std::move(verdict)), drawn_(verdict_.has_value()) {
    // Captures the model and not the view, so a call to the checker does not depend on this
    // widget.
    checker_ = [&model = model_](std::string name) { return model.checkName(std::move(name)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        new NightLabel(text(NativeWords::chooseOwn), Night::ink, 15, QFont::DemiBold));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* box = new NameBox;
    box->setMinimumHeight(44);
    box->setMaximumWidth(240);
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(10, 10, 10, 10);
    field_ = new QLineEdit(typed);
    field_->setFrame(false);
    field_->setFont(systemFont(15));
    field_->setPlaceholderText(QStringLiteral("yourname"));
    field_->setAccessibleName(QStringLiteral("Your own address"));
    // The box draws the background; the edit only its text.
    QPalette p = field_->palette();
    // Set for each colour group, or the edit would paint its own background over the box when it
    // loses focus or is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::transparent);
    }
    field_->setPalette(p);
    inside->addWidget(field_);
    row->addWidget(box, 3);
    auto* domain = new NightLabel(QStringLiteral(".") + QString::fromUtf8(ChosenName::domain),
                                  Night::soft, 15);
    domain->setWordWrap(false);
    domain->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(domain, 0, Qt::AlignVCenter);
    row->addStretch(1);
    take_ = new QPushButton(QStringLiteral("Take This Address"));
    // Keeps the button from becoming a dialog's default, so Return in the field does not take the
    // address by itself.
    take_->setAutoDefault(false);
    take_->setMinimumHeight(32);
    take_->setMinimumWidth(take_->fontMetrics().horizontalAdvance(take_->text()) + 28);
    row->addWidget(take_, 0, Qt::AlignVCenter);
    column->addLayout(row);

    verdictRow_ = new QWidget;
    auto* verdictLayout = new QHBoxLayout(verdictRow_);
    verdictLayout->setContentsMargins(0, 0, 0, 0);
    verdictLayout->setSpacing(6);
    verdictMark_ = new SymbolView(QString(), Night::good, 13);
    verdictLine_ = new NightLabel(QString(), Night::mute, 12.5);
    verdictLayout->addWidget(verdictMark_, 0, Qt::AlignVCenter);
    verdictLayout->addWidget(verdictLine_, 1);
    column->addWidget(verdictRow_);

    column->addWidget(new NightLabel(text(NativeWords::chooseHelp), Night::mute, 12));

    bornOnly_ = new LinkButton(QStringLiteral("Go back to only the born address"));
    column->addWidget(bornOnly_, 0, Qt::AlignLeft);

    connect(field_, &QLineEdit::textChanged, this, &ChooseOwnName::typedChanged);
    connect(take_, &QPushButton::clicked, this, &ChooseOwnName::take);
    connect(bornOnly_, &QAbstractButton::clicked, this, [this] { launch(bornOnly(model_)); });
    connect(&model_, &AppModel::setupChanged, this, &ChooseOwnName::refresh);
    connect(&model_, &AppModel::setupWorkingChanged, this, &ChooseOwnName::refresh);
    connect(&model_, &AppModel::nameWaitChanged, this, &ChooseOwnName::refresh);
    // The check tied to the typed text also runs for the text the view starts with.
    typedChanged(typed);
}

// The flag goes down before the pauses are cancelled: a coroutine that wakes from the cancel, or
// later from a running check, then finds it false and leaves the view alone.
ChooseOwnName::~ChooseOwnName() {
    *alive_ = false;
    model_.environment().clock->cancel(this);
}

// Asks whether the row was hidden explicitly, not whether it is on screen, so the answer also
// holds before the window is shown.
QString ChooseOwnName::verdictText() const {
    return verdictRow_->isHidden() ? QString() : verdictLine_->text();
}

QString ChooseOwnName::verdictSymbol() const {
    return verdictRow_->isHidden() ? QString() : verdictMark_->symbol();
}

void ChooseOwnName::typedChanged(const QString& now) {
    typed_ = now.toStdString();
    // Raised before the cancel below, so a pause that wakes from it already sees a newer number
    // than its own. After two quick edits the first pause carries 1, finds 2 and stops.
    const std::uint64_t edit = ++edits_;
    // A pause still running for the older text ends here and checks nothing.
    model_.environment().clock->cancel(this);
    if (!drawn_) {
        // A text not worth checking drops the old verdict at once. Otherwise the old one stays
        // until the new answer arrives, which is why canTake and verdictLine are given the typed
        // text as well.
        if (!AddressLook::worthChecking(typed_)) {
            verdict_.reset();
        } else {
            launch(checkAfterPause(this, alive_, model_.environment().clock, edit, typed_));
        }
    }
    refresh();
}

// Static, with its arguments taken by value, so the flag, the clock and the text stay in the
// coroutine's frame even when the view is destroyed during a wait. The view pointer may be used
// only while the flag is true.
QCoro::Task<> ChooseOwnName::checkAfterPause(ChooseOwnName* view, std::shared_ptr<bool> alive,
                                             std::shared_ptr<ModelClock> clock, std::uint64_t edit,
                                             std::string text) {
    // The view is the key under which the clock holds this pause; cancel(this) uses the same key.
    co_await clock->sleep(pause, view);
    if (!*alive || view->edits_ != edit) {
        co_return;
    }
    // With check 1 out for "blue", typing "blues" starts check 2. When 1 ends, its text no longer
    // matches, so its answer is dropped, and 1 is not 2, so checking_ stays true until 2 ends.
    const std::uint64_t check = ++view->checks_;
    view->checking_ = true;
    view->refresh();
    std::optional<AppModel::NameCheck> answer;
    try {
        auto asking = view->checker_(text);
        answer = co_await asking;
    } catch (...) {
        // The model went away, or the check could not be made: no verdict from it.
    }
    // Tested again because the view may have been destroyed while the answer was awaited.
    if (!*alive) {
        co_return;
    }
    // An answer about a text no longer in the field is dropped.
    if (answer && view->typed_ == text) {
        view->verdict_ = std::move(answer);
    }
    // An older check that ends late leaves the newer one's "Checking…" alone.
    if (view->checks_ == check) {
        view->checking_ = false;
    }
    view->refresh();
}

// Repeats the test that enables the button, since the state may have moved on. It relies on
// canTake being true only with a verdict, whose name is sent instead of the typed text.
void ChooseOwnName::take() {
    if (!AddressLook::canTake(typed_, verdict_, checking_, model_.setupWorking().has_value(),
                              model_.nameWait().has_value())) {
        return;
    }
    launch(choose(this, alive_, verdict_->name));
}

QCoro::Task<> ChooseOwnName::choose(ChooseOwnName* view, std::shared_ptr<bool> alive,
                                    std::string name) {
    bool taken = false;
    try {
        auto choosing = view->model_.chooseName(std::move(name));
        taken = co_await choosing;
    } catch (...) {
        // A failed request ends here and leaves the field and its verdict as they were, just as a
        // refused name does.
        co_return;
    }
    if (*alive && taken) {
        // Clearing a filled field runs typedChanged, which empties typed_ and ends a pending
        // pause. With a verdict given at construction that call leaves verdict_ alone, so it is
        // reset separately.
        view->field_->clear();
        view->verdict_.reset();
        view->refresh();
    }
}

// Derives what shows from the fields and the model and keeps nothing of its own, so it can be
// called after any change and in any order.
void ChooseOwnName::refresh() {
    take_->setEnabled(AddressLook::canTake(typed_, verdict_, checking_,
                                           model_.setupWorking().has_value(),
                                           model_.nameWait().has_value()));
    const std::optional<AddressLook::VerdictLine> line =
        AddressLook::verdictLine(typed_, verdict_, checking_);
    verdictRow_->setHidden(!line);
    if (line) {
        using Kind = AddressLook::VerdictLine::Kind;
        const QString words = QString::fromStdString(line->text);
        verdictLine_->setText(words);
        verdictLine_->setAccessibleName(words);
        switch (line->kind) {
        case Kind::checking:
            verdictMark_->hide();
            // The symbol is emptied as well as hidden, because verdictSymbol looks only at whether
            // the row is hidden and would still report the previous mark.
            verdictMark_->setSymbol(QString(), Night::mute);
            verdictLine_->setColour(Night::mute);
            break;
        case Kind::free:
            verdictMark_->show();
            verdictMark_->setSymbol(QStringLiteral("checkmark.circle.fill"), Night::good);
            verdictLine_->setColour(Night::good);
            break;
        case Kind::refused:
            verdictMark_->show();
            verdictMark_->setSymbol(QStringLiteral("xmark.circle.fill"), Night::needs);
            verdictLine_->setColour(Night::needs);
            break;
        }
    }
    // Depends on the setup alone, not on what is typed.
    bornOnly_->setVisible(AddressLook::offersBornOnly(model_.setup()));
}

} // namespace vesk
