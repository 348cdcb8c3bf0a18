/*
 * Shows the host checks as they are revealed one by one, then the choices that follow once they
 * are done. The model's signals and TickIn's count lead to buildRows(), which replaces the card's
 * rows and ends in refreshFoot() for the part below the card. TickIn steps the count with a timer
 * and reports changes through tickedChanged. Opening a guide goes through toggle(), which keeps
 * the existing rows and changes only their panels. A fix runs as a coroutine that comes back to
 * fixEnded() if the page still exists.
 */
#include "app/views/CheckingPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/CheckingLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/AppEvents.h"
#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/CheckLine.h"
#include "app/views/ChecksList.h"
#include "app/views/DebugDetailsToggle.h"
#include "app/views/Defaults.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/IdentityParts.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"
#include "core/setup/AppWords.h"
#include "core/setup/Walkthrough.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

QString debugKey() {
    return QString::fromUtf8(AppWords::debugDetailsKey.data(),
                             qsizetype(AppWords::debugDetailsKey.size()));
}

using IdentityParts::Divider;

// A button drawn as a link: its words in the accent colour, nothing around them.
class LinkButton : public QPushButton {
public:
    explicit LinkButton(const QString& text) : QPushButton(text) {
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setFont(systemFont(15));
    }
    // The words plus 4 in each direction replace the style's button size, since paintEvent draws
    // no frame.
    QSize sizeHint() const override {
        return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(4, 4);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor colour = Night::accent.in(Appearance::look(this));
        if (isDown()) {
            colour.setAlphaF(0.7);
        }
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The margins and spacing are those of CheckLine's own row, so waiting, summary and check rows
// line up in the card.
QHBoxLayout* rowLayout(QWidget* owner) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    return row;
}

// deleteLater matters as much as the unparenting: the Show button's click handler calls
// buildRows(), which drops the row holding that very button, and deleting it on the spot would
// destroy the sender during its own signal. Deleting the layout item does not delete its widget.
void dropAll(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once, so that nothing finds the old rows before they go.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// ---- WaitingLine ----

WaitingLine::WaitingLine(const QString& name, QWidget* parent) : QWidget(parent), name_(name) {
    QHBoxLayout* row = rowLayout(this);
    // The spinner of 14 is centred in a box 18 wide, the size given to the icon of a finished
    // line.
    auto* box = new QWidget;
    box->setFixedWidth(18);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(new Spinner(14), 0, Qt::AlignCenter);
    row->addWidget(box);
    auto* label = new NightLabel(name, Night::mute, 15);
    label->setWordWrap(false);
    row->addWidget(label);
    row->addStretch(1);
    setAccessibleName(name + QStringLiteral(": checking"));
}

// ---- TickIn ----

TickIn::TickIn(int ticked, Wait wait, QObject* parent)
    : QObject(parent), wait_(std::move(wait)), ticked_(ticked) {
    if (!wait_) {
        // The default wait uses this object as the timer's context, so Qt drops a pending step
        // when the TickIn is destroyed. A caller's own Wait takes the timer's place.
        wait_ = [this](int ms, std::function<void()> done) {
            QTimer::singleShot(ms, this, std::move(done));
        };
    }
}

// An unchanged count emits nothing, so callers that need a redraw in any case must ask for it
// themselves, as CheckingPage does with buildRows().
void TickIn::set(int ticked, bool animated) {
    if (ticked_ == ticked) {
        return;
    }
    ticked_ = ticked;
    Q_EMIT tickedChanged(ticked_, animated);
}

// Ends a running reveal by jumping to its end without animation: stopped at 1 of 3, the count
// becomes 3. When nothing is being revealed the count stays as it is.
void TickIn::cancel() {
    if (!revealing_) {
        return;
    }
    // The pending wait cannot be taken back. Raising the generation makes its callback return
    // without counting, even if a new reveal has started by then.
    ++generation_;
    revealing_ = false;
    set(std::max(ticked_, target_), false);
}

// A running reveal is finished first, so tickStart sees the count after that jump. The plan's own
// count is then set without animation, and stepping begins only if the plan asks for it and there
// are lines.
void TickIn::start(bool anyResults, int lineCount) {
    cancel();
    const CheckingLook::TickStart plan = CheckingLook::tickStart(anyResults, ticked_, lineCount);
    set(plan.ticked, false);
    if (!plan.reveal || lineCount == 0) {
        return;
    }
    // target_ and revealing_ have to be set before next(), whose callback reads both.
    target_ = lineCount;
    revealing_ = true;
    next();
}

// Each callback adds one and arranges the next wait until the target is reached. From 0 with three
// lines there are three waits, the count goes 1, 2, 3, and the third callback clears revealing_
// and stops.
void TickIn::next() {
    const std::uint64_t generation = generation_;
    wait_(CheckingLook::tickGapMs, [this, generation] {
        if (generation != generation_ || !revealing_) {
            return;
        }
        set(ticked_ + 1, true);
        if (ticked_ >= target_) {
            revealing_ = false;
            return;
        }
        next();
    });
}

// ---- CheckingPage ----

CheckingPage::CheckingPage(AppContext& context, std::function<void()> back,
                           std::function<void()> next, bool drawnDone, QString openLine,
                           QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    if (!openLine.isEmpty()) {
        open_ = openLine;
    }
    tick_ = new TickIn(drawnDone ? 99 : 0, {}, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    title_ = new PageTitle(QString());
    column->addWidget(title_);

    card_ = new Card;
    card_->content()->setContentsMargins(0, 0, 0, 0);
    card_->content()->setSpacing(0);
    column->addWidget(card_);

    fixProblemRow_ = new QWidget;
    auto* problemRow = new QHBoxLayout(fixProblemRow_);
    problemRow->setContentsMargins(0, 0, 0, 0);
    problemRow->setSpacing(6);
    problemRow->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Night::needs, 13), 0,
        Qt::AlignTop);
    fixProblem_ = new NightLabel(QString(), Night::needs, 13);
    problemRow->addWidget(fixProblem_, 1);
    column->addWidget(fixProblemRow_);

    // The box around doneColumn_ lets refreshFoot() hide the whole group when it is empty, so that
    // it takes no spacing in the page's column.
    auto* doneBox = new QWidget;
    doneColumn_ = new QVBoxLayout(doneBox);
    doneColumn_->setContentsMargins(0, 0, 0, 0);
    doneColumn_->setSpacing(18);
    column->addWidget(doneBox);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new DebugDetailsToggle(context.defaults));
    buttons->addStretch(1);
    back_ = new QPushButton(QStringLiteral("Back"));
    back_->setAutoDefault(false);
    buttons->addWidget(back_);
    continueAmber_ = new AmberButton(QStringLiteral("Continue"));
    continuePlain_ = new QPushButton(QStringLiteral("Continue"));
    continuePlain_->setAutoDefault(false);
    buttons->addWidget(continuePlain_);
    buttons->addWidget(continueAmber_);
    column->addLayout(buttons);

    connect(back_, &QPushButton::clicked, this, [back = std::move(back)] {
        if (back) {
            back();
        }
    });
    // Both Continue buttons share this handler; refreshFoot() shows one of them at a time.
    auto forward = [next = std::move(next)] {
        if (next) {
            next();
        }
    };
    connect(continueAmber_, &QPushButton::clicked, this, forward);
    connect(continuePlain_, &QPushButton::clicked, this, forward);

    // The rows are rebuilt first, so the lookup below finds the new widget and not one about to be
    // deleted.
    connect(tick_, &TickIn::tickedChanged, this, [this](int ticked, bool animated) {
        buildRows();
        // The line just revealed fades in.
        const std::vector<CheckResult> lines = CheckingLook::lines(model_.checks());
        // The count is one ahead of the index: at 3 the newest line is lines[2]. The upper bound
        // is needed because the count can exceed the number of lines, as when the page starts at
        // 99.
        if (animated && ticked >= 1 && ticked <= int(lines.size())) {
            // The lookup gives null when the newest line has no CheckLine of its own among the
            // rows, and then nothing fades in.
            if (CheckLine* newest =
                    lineWidgets_.value(QString::fromStdString(lines[size_t(ticked - 1)].id))) {
                Motion::unfold(newest, 200);
            }
        }
    });
    connect(&model_, &AppModel::checksChanged, this, &CheckingPage::checksChanged);
    connect(&model_, &AppModel::factsChanged, this, [this] { buildRows(); });
    connect(&model_, &AppModel::desiredChanged, this, &CheckingPage::refreshFoot);
    // Defaults reports changes by key, and only the debug details key affects this page's foot.
    connect(&context.defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == debugKey()) {
            refreshFoot();
        }
    });

    // Remembered so that checksChanged() restarts the reveal only when the number of results
    // differs.
    results_ = model_.checks().size();
    // Comes after the widgets and connections, because start() can emit tickedChanged at once and
    // so run buildRows() and refreshFoot(). The explicit buildRows() below covers the case where
    // the count does not change.
    tick_->start(!model_.checks().empty(), int(CheckingLook::lines(model_.checks()).size()));
    buildRows();
}

// Uses isHidden() and not isVisible(): before the page is on screen isVisible() is false for both
// buttons, while isHidden() still tells which one refreshFoot() hid.
QPushButton* CheckingPage::continueButton() const {
    return continueAmber_->isHidden() ? continuePlain_ : static_cast<QPushButton*>(continueAmber_);
}

void CheckingPage::checksChanged() {
    const std::vector<CheckResult>& checks = model_.checks();
    // A list of the same length keeps the present count, so changed results appear in place
    // without being revealed again.
    if (checks.size() != results_) {
        results_ = checks.size();
        tick_->start(!checks.empty(), int(CheckingLook::lines(checks).size()));
    }
    // A fresh list with the same number of results still shows its own lines.
    buildRows();
}

void CheckingPage::buildRows() {
    const std::vector<CheckResult>& checks = model_.checks();
    const std::vector<CheckResult> lines = CheckingLook::lines(checks);
    const int ticked = tick_->ticked();

    title_->setText(CheckingLook::title(checks, ticked));

    // The containers and show_ point into the rows being dropped, so they are emptied together
    // with the card.
    dropAll(card_->content());
    rows_.clear();
    lineWidgets_.clear();
    show_ = nullptr;
    for (const CheckingLook::Row& row : CheckingLook::rows(checks, ticked, showFine_)) {
        QWidget* widget = nullptr;
        switch (row.kind) {
        case CheckingLook::Row::Kind::waiting:
            widget = new WaitingLine(row.text);
            break;
        case CheckingLook::Row::Kind::summary: {
            widget = new QWidget;
            QHBoxLayout* layout = rowLayout(widget);
            layout->addWidget(
                new SymbolView(QStringLiteral("checkmark.circle.fill"), Night::good, 18));
            auto* words = new NightLabel(row.text, Night::ink, 15, QFont::Medium);
            words->setWordWrap(false);
            layout->addWidget(words);
            layout->addStretch(1);
            show_ = new LinkButton(QStringLiteral("Show"));
            // showFine_ is not set back in this class's functions here, so later rebuilds keep
            // passing it to CheckingLook::rows.
            connect(show_, &QPushButton::clicked, this, [this] {
                showFine_ = true;
                buildRows();
            });
            layout->addWidget(show_);
            break;
        }
        case CheckingLook::Row::Kind::line: {
            // row.line is an index into lines, which holds only because rows and lines are worked
            // out from the same checks in this one call.
            const CheckResult& check = lines[size_t(row.line)];
            const QString id = QString::fromStdString(check.id);
            std::optional<Walkthrough> walkthrough;
            // Without facts the line gets no walkthrough; factsChanged rebuilds the rows once the
            // model has them.
            if (model_.facts()) {
                walkthrough = Walkthrough::forCheck(check, *model_.facts());
            }
            std::function<void()> fixAction;
            if (CheckingLook::hasFix(check)) {
                fixAction = [this] { fix(); };
            }
            // open_ lives in the page, so a rebuilt line comes back with its guide open. An empty
            // open_ equals no id.
            auto* line = new CheckLine(
                check, walkthrough, open_ == id, std::move(fixAction), [this, id] { toggle(id); },
                context_.desktop);
            // The identity the window scrolls to.
            line->setObjectName(id);
            lineWidgets_.insert(id, line);
            widget = line;
            break;
        }
        }
        card_->content()->addWidget(widget);
        card_->content()->addWidget(new Divider);
        rows_.append(widget);
    }
    // The card's last divider sits on its own border.
    if (QLayoutItem* last = card_->content()->itemAt(card_->content()->count() - 1)) {
        // With no rows, count() - 1 is -1 and itemAt() gives null, so this is not reached.
        if (last->widget()) {
            last->widget()->hide();
        }
    }
    refreshFoot();
}

// Can be called at any time after construction: it compares the wanted state with what is shown
// and builds or removes only the difference.
void CheckingPage::refreshFoot() {
    const std::vector<CheckResult>& checks = model_.checks();
    const int ticked = tick_->ticked();
    const bool done = CheckingLook::done(checks, ticked);

    fixProblemRow_->setVisible(fixProblemWords_.has_value());
    fixProblem_->setText(fixProblemWords_.value_or(QString()));

    if (done && !fileVault_) {
        fileVault_ = new FileVaultChoiceView(model_, context_.desktop);
        // Inserted at 0 to stay above the checks list, which is appended and may already be there.
        doneColumn_->insertWidget(0, fileVault_);
        Motion::unfold(fileVault_, 200);
    } else if (!done && fileVault_) {
        Motion::foldAway(fileVault_, 200);
        // Dropped at once, so that the checks becoming done again builds a new view.
        fileVault_ = nullptr;
    }
    const bool list = done && context_.defaults.boolValue(debugKey());
    // The list is rebuilt when it appears or disappears, or when its checks differ from the copy
    // in listChecks_. Other calls, such as the one from toggle(), leave it untouched.
    if (list != listShown_ || (list && checks != listChecks_)) {
        if (checksList_) {
            checksList_->hide();
            checksList_->setParent(nullptr);
            checksList_->deleteLater();
            checksList_ = nullptr;
        }
        listChecks_ = checks;
        if (list) {
            checksList_ = new ChecksList(checks, context_.desktop);
            doneColumn_->addWidget(checksList_);
        }
        listShown_ = list;
    }
    doneColumn_->parentWidget()->setVisible(doneColumn_->count() > 0);

    // An open guide and a FileVault choice still to be applied both count in the choice between
    // the amber and the plain button.
    const CheckingLook::Continue look = CheckingLook::continueButton(
        checks, ticked, open_.has_value(), model_.fileVaultNeedsChange());
    continueAmber_->setVisible(look.amber);
    continuePlain_->setVisible(!look.amber);
    continueAmber_->setDefault(look.amber);
    continueAmber_->setEnabled(look.enabled);
    continuePlain_->setEnabled(look.enabled);
}

// Keeps at most one guide open. With "a" open, toggle("b") sets open_ to "b", so the loop closes a
// and opens b; a second toggle("b") closes it. The rows are not rebuilt, so the panels can fold
// and the clicked button outlives its click.
void CheckingPage::toggle(const QString& id) {
    if (open_ == id) {
        open_.reset();
    } else {
        open_ = id;
    }
    for (auto it = lineWidgets_.begin(); it != lineWidgets_.end(); ++it) {
        it.value()->setOpen(open_ == it.key());
    }
    refreshFoot();
    // Sent on opening only, and after setOpen(), so that a listener finds the panel already in
    // place.
    if (open_) {
        Q_EMIT context_.events.walkthroughOpened(*open_);
    }
}

void CheckingPage::fix() {
    // A second press while a fix is running is ignored until fixEnded() clears the flag.
    if (fixing_) {
        return;
    }
    fixing_ = true;
    fixProblemWords_.reset();
    refreshFoot();
    const CheckingLook::FixTargets targets = CheckingLook::fixTargets(model_.checks());
    // The returned task is not kept: a QCoro task starts at once and runs on after its handle is
    // dropped.
    runFix(QPointer<CheckingPage>(this), model_, targets.power, targets.sleep);
}

// Works on its arguments and not on the page's members, since the page can be destroyed during the
// co_await. The QPointer is then null and the result is dropped; model is a plain reference and
// must outlive the call.
QCoro::Task<> CheckingPage::runFix(QPointer<CheckingPage> page, AppModel& model, bool power,
                                   bool sleep) {
    std::optional<std::string> problem = co_await model.fixPower(power, sleep);
    if (page) {
        page->fixEnded(std::move(problem));
    }
}

// A problem leaves the guide open with the words shown below the card; success clears the words
// and closes the guide. The check rows themselves change only when the model sends new checks.
void CheckingPage::fixEnded(std::optional<std::string> problem) {
    fixing_ = false;
    if (problem) {
        fixProblemWords_ = QString::fromStdString(*problem);
    } else {
        fixProblemWords_.reset();
        if (open_) {
            open_.reset();
            for (CheckLine* line : lineWidgets_) {
                line->setOpen(false);
            }
        }
    }
    refreshFoot();
}

} // namespace vesk
