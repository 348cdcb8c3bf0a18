/*
 * Builds two alternative rows, one with a spinner and one with a warning and a retry button, and
 * lets refresh() pick which is on screen. What they show is derived from the model in refresh(),
 * which runs at construction, on three model signals and on each tick of a coroutine. That
 * coroutine may resume once the view is being destroyed, so the two share a flag that the
 * destructor clears before it cancels the sleep.
 */
#include "app/views/NameWaitView.h"

#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/NightLabel.h"
#include "app/views/ShrinkingLabel.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Lets a model operation, already under way, run to its end; a task let go frees itself.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// Works the phase out again once a second for as long as the view lives. The view's destructor
// ends the running wait early, after marking itself gone.
QCoro::Task<> ticking(NameWaitView* view, std::function<void()> refresh,
                      std::shared_ptr<bool> alive, std::shared_ptr<ModelClock> clock) {
    while (*alive) {
        // The view's address is the key under which the destructor cancels this sleep. The
        // coroutine holds its own shares of the flag and the clock, so both outlive the view if
        // need be.
        co_await clock->sleep(NameWaitView::tick, view);
        // The sleep may have ended because the view is going away, and refresh captures the view,
        // so the flag is read again before the call.
        if (!*alive) {
            co_return;
        }
        refresh();
    }
}

// The quiet title of the details, with an arrow that points down while they are open.
class DetailsToggle : public QAbstractButton {
public:
    explicit DetailsToggle(const QString& title) {
        setText(title);
        setCheckable(true);
        setFont(systemFont(12.5));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The 6 extra pixels are the gap of 4 before the text and 2 to spare after it: a text 70
        // wide gives 10 + 70 + 6 = 86 and is drawn from 14 to 84.
        return {metrics.horizontalAdvance(text()) + arrow + 6, metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = Night::mute.in(Appearance::look(this));
        // Both marks are placed around x = 5. The open one spans x 1 to 9 and the closed one x 3
        // to 8, so each stays inside the 10 pixels kept for the arrow.
        const QPointF middle(arrow / 2.0, height() / 2.0);
        QPainterPath mark;
        if (isChecked()) {
            mark.moveTo(middle + QPointF(-4, -2));
            mark.lineTo(middle + QPointF(4, -2));
            mark.lineTo(middle + QPointF(0, 3));
        } else {
            mark.moveTo(middle + QPointF(-2, -4));
            mark.lineTo(middle + QPointF(3, 0));
            mark.lineTo(middle + QPointF(-2, 4));
        }
        mark.closeSubpath();
        painter.fillPath(mark, colour);
        painter.setPen(colour);
        painter.drawText(rect().adjusted(arrow + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
    }

private:
    static constexpr int arrow = 10;
};

} // namespace

NameWaitView::NameWaitView(AppContext& context, QWidget* parent)
    : QWidget(parent), model_(context.model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);
    setMinimumHeight(150);

    host_ = new ShrinkingLabel(QString(), Night::soft, 22, QFont::Bold);
    column->addWidget(host_);

    workingRow_ = new QWidget;
    auto* working = new QHBoxLayout(workingRow_);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(10);
    spinner_ = new Spinner(16);
    workingLine_ = new NightLabel(QString(), Night::soft, 14);
    working->addWidget(spinner_, 0, Qt::AlignVCenter);
    working->addWidget(workingLine_, 1, Qt::AlignVCenter);
    column->addWidget(workingRow_);

    failedRow_ = new QWidget;
    auto* failed = new QVBoxLayout(failedRow_);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(10);
    auto* warning = new QHBoxLayout;
    warning->setSpacing(6);
    warning->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Night::needs, 15), 0,
        Qt::AlignTop);
    failedLine_ = new NightLabel(QString(), Night::needs, 14);
    warning->addWidget(failedLine_, 1);
    failed->addLayout(warning);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"));
    tryAgain_->setAutoDefault(false);
    tryAgain_->setMinimumHeight(32);
    tryAgain_->setMinimumWidth(tryAgain_->fontMetrics().horizontalAdvance(tryAgain_->text()) + 28);
    failed->addWidget(tryAgain_, 0, Qt::AlignLeft);
    column->addWidget(failedRow_);
    // The click doesn't wait for the retry; its outcome reaches the view through the model, by way
    // of refresh().
    connect(tryAgain_, &QPushButton::clicked, this, [this] { launch(model_.tryNameAgain()); });

    detailText_ = new NightLabel(QString(), Night::mute, 12);
    detailText_->setFont(monoFont(12));
    detailText_->setSelectable(true);
    details_ = new DetailsToggle(QStringLiteral("Show Details"));
    column->addWidget(details_, 0, Qt::AlignLeft);
    // The toggle starts unchecked and toggled fires only on a change, so the first hiding has to
    // be done by hand.
    detailText_->hide();
    column->addWidget(detailText_);
    connect(details_, &QAbstractButton::toggled, detailText_, &QWidget::setVisible);

    connect(&model_, &AppModel::nameWaitChanged, this, &NameWaitView::refresh);
    connect(&model_, &AppModel::setupChanged, this, &NameWaitView::refresh);
    connect(&model_, &AppModel::setupWorkingChanged, this, &NameWaitView::refresh);
    // Fills the view before the first tick, which comes a second later, and gives line_ its first
    // value.
    refresh();
    launch(ticking(
        this,
        [this] {
            refresh();
            Q_EMIT ticked();
        },
        alive_, model_.environment().clock));
}

NameWaitView::~NameWaitView() {
    *alive_ = false;
    // Must follow the clearing of the flag: a wait ended here resumes ticking(), which has to find
    // it false and leave without touching the view.
    model_.environment().clock->cancel(this);
}

bool NameWaitView::spinning() const {
    // isHidden() reads the row's own hidden state, so the answer also holds before the window is
    // shown, when isVisible() would be false.
    return !workingRow_->isHidden();
}

void NameWaitView::refresh() {
    const std::optional<NameWait>& wait = model_.nameWait();
    const std::optional<SetupState>& setup = model_.setup();
    // The phase depends on the clock as well as the model, so an unchanged wait can give a
    // different phase at a later tick.
    phase_ = wait ? wait->phase(setup, model_.environment().clock->now())
                  : NameWait::Phase::working(NameWait::working);
    host_->setFullText(wait ? QString::fromStdString(wait->host) : QString());
    const QString words = QString::fromStdString(phase_.line());
    const bool failed = phase_.which == NameWait::Phase::Case::failed;
    workingLine_->setText(words);
    workingLine_->setAccessibleName(words);
    // The spinner and its words read as one.
    workingRow_->setAccessibleName(words);
    failedLine_->setText(words);
    // Both labels carry the words, but line_ follows the one whose row is on screen.
    line_ = failed ? failedLine_ : workingLine_;
    workingRow_->setHidden(failed);
    failedRow_->setHidden(!failed);
    // While the model reports setup work, a second retry can't be started from here.
    tryAgain_->setEnabled(!model_.setupWorking().has_value());
    // Set even while the details are closed, so opening them shows current text; whether they are
    // visible is left to the toggle.
    detailText_->setText(QString::fromStdString(NameWait::detail(setup)));
}

} // namespace vesk
