/*
 * Draws the tray menu from the model's state and turns presses into actions. A change signal from
 * the model updates the header and replaces the whole list of rows, so no row has to track its own
 * state. A press is judged by facts read at that moment and goes to the actions object, the window
 * router or the quit decision; the model-backed actions start their operation and return at once,
 * and progress comes back through the same signals. The width is fixed and the window's height is
 * fitted again after each layout change.
 */
#include "app/views/MenuView.h"

#include "app/model/AppModel.h"
#include "app/platform/AppUpdater.h"
#include "app/views/AddressRow.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/views/Desktop.h"
#include "app/views/IconTile.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"
#include "app/views/SymbolView.h"
#include "app/views/WindowRouter.h"
#include "core/setup/AppWords.h"
#include "core/setup/FirstRun.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <array>

namespace vesk {

namespace {

QString words(std::string_view text) {
    // A string view need not end in a zero byte, so its length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Lets a model operation, already under way, run to its end without waiting for it here: a
// task let go frees itself when it finishes.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// A plain text row of the menu: no frame, a soft highlight under the pointer.
class RowButton : public QPushButton {
public:
    explicit RowButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {
        setFont(systemFont(13));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the button when the pointer enters or leaves, which the highlight in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // The extra 12 is the 6 that paintEvent leaves free on either side of the text. A title 80
        // wide in a font 16 high gives 92 by 24.
        return {fontMetrics().horizontalAdvance(text()) + 12, fontMetrics().height() + 8};
    }
    // The minimum equals the wish, so a layout does not squeeze the row until its text is cut off.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Night::Look look = Appearance::look(this);
        // A disabled row gets no highlight, so it does not look as if it could be pressed.
        if (isEnabled() && (underMouse() || isDown())) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 5, 5);
            painter.fillPath(shape, Night::separator.in(look));
        }
        QColor ink = Night::ink.in(look);
        if (!isEnabled()) {
            ink = Night::mute.in(look);
            ink.setAlphaF(0.6);
        }
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// The banner's one small, filled button in the accent colour.
class BannerButton : public QPushButton {
public:
    explicit BannerButton(const QString& text, QWidget* parent = nullptr)
        : QPushButton(text, parent) {
        setFont(systemFont(12, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // Here the text is centred, so the extra 20 becomes 10 on either side; a change of the
        // text's width carries over to the button by itself.
        return {fontMetrics().horizontalAdvance(text()) + 20, fontMetrics().height() + 8};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Night::Look look = Appearance::look(this);
        QColor fill = Night::accent.in(look);
        if (isDown()) {
            fill.setAlphaF(0.8);
        }
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, fill);
        painter.setPen(Night::onAccent.in(look));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A wrapped line that takes the menu's whole width. Its height follows from that width when the
// menu is laid out (the menu sizes itself by height for width), in whatever font it ends up with
// once it is in the menu.
void fitToWidth(NightLabel* label) {
    label->setWordWrap(true);
}

// A thin line between groups of rows.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Night::separator.in(Appearance::look(this)));
    }
};

} // namespace

// The updater may be null, and updateNow is the only method that uses it. The model and the router
// are held by reference and must outlive this object.
ModelMenuActions::ModelMenuActions(AppModel& model, WindowRouter& windows,
                                   std::shared_ptr<AppUpdater> updater)
    : model_(model), windows_(windows), updater_(std::move(updater)) {}

void ModelMenuActions::start() {
    launch(model_.start());
}
void ModelMenuActions::stop() {
    launch(model_.stop());
}
void ModelMenuActions::restartAll() {
    // No name is given, unlike in the logs view, which passes the picked container.
    launch(model_.restart(std::nullopt));
}
void ModelMenuActions::openVeskAddress() {
    launch(model_.openVeskAddress());
}

// Covers two updates in one press: the app's own through the updater, when there is one and it is
// configured, and then the model's check, which runs in either case. The credential is refreshed
// before the updater is asked, and the app comes to the front first.
void ModelMenuActions::updateNow() {
    if (updater_ && updater_->configured()) {
        model_.refreshUpdaterCredential();
        windows_.activate();
        updater_->checkNow();
    }
    launch(model_.checkForUpdates());
}

void ModelMenuActions::checkForUpdates() {
    launch(model_.checkForUpdates());
}
void ModelMenuActions::goBack() {
    launch(model_.goBack());
}
void ModelMenuActions::applyOwnStack() {
    launch(model_.applyOwnStack());
}
void ModelMenuActions::openLinuxTerminal() {
    launch(model_.openLinuxTerminal());
}
void ModelMenuActions::openContainerTerminal() {
    launch(model_.openContainerTerminal());
}
void ModelMenuActions::repairNow() {
    launch(model_.repairNow());
}

// The header is built once and only its texts and colours change later, while the rows are made
// anew by each redraw. The header's widgets start without a parent and get one when their layout
// is put to use.
MenuView::MenuView(AppContext& context, MenuActions& actions, QuitDecision& quit, QWidget* parent)
    : QWidget(parent), context_(context), actions_(actions), quit_(quit),
      tile_(new IconTile(QStringLiteral("sparkles"), Night::orange, 28)),
      status_(new SymbolView(QStringLiteral("exclamationmark.circle.fill"), Night::needs, 14)),
      headline_(new NightLabel(QString(), Night::ink, 14, QFont::DemiBold)),
      caption_(new NightLabel(QString(), Night::mute, 11)), spinner_(new Spinner(14)),
      column_(new QVBoxLayout(this)) {
    // Where the desktop has no tray, the menu is a small window of its own under this title.
    setWindowTitle(QStringLiteral("Vesk for Mac"));
    // With the width fixed, the height of wrapped lines can be worked out from it; fitHeight
    // depends on this.
    setFixedWidth(menuWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);

    auto* header = new QWidget;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(tile_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    top->addWidget(status_, 0, Qt::AlignVCenter);
    // A long headline (the busy words, the stopped sentence) wraps rather than being cut off.
    headline_->setWordWrap(true);
    top->addWidget(headline_, 1, Qt::AlignVCenter);
    texts->addLayout(top);
    texts->addWidget(caption_);
    line->addLayout(texts, 1);
    line->addWidget(spinner_, 0, Qt::AlignVCenter);
    column_->addWidget(header);

    // The signals that can change what the menu shows. A row that comes to depend on another part
    // of the model needs its signal here, or it keeps its old look until something else changes.
    const std::array changes{&AppModel::desiredChanged,         &AppModel::busyChanged,
                             &AppModel::snapshotChanged,        &AppModel::setupChanged,
                             &AppModel::setupAPIMissingChanged, &AppModel::accountsChanged,
                             &AppModel::repairChanged,          &AppModel::bootItemChanged,
                             &AppModel::checksChanged,          &AppModel::factsChanged,
                             &AppModel::lastErrorChanged,       &AppModel::relayAddressChanged,
                             &AppModel::localAddressChanged,    &AppModel::updateStatusChanged,
                             &AppModel::releaseChanged,         &AppModel::previousReleaseChanged,
                             &AppModel::terminalNoteChanged,    &AppModel::machineStatusChanged};
    for (auto change : changes) {
        connect(&context_.model, change, this, &MenuView::redraw);
    }
    connect(&context_.defaults, &Defaults::changed, this, [this](const QString& key) {
        // Other settings change as well, among them the tab that openSettings stores; only the
        // debug details decide which rows there are.
        if (key == words(AppWords::debugDetailsKey)) {
            redraw();
        }
    });
    // Draws the first state, since the signals tell only of later changes.
    redraw();
}

std::optional<MenuRules::Banner> MenuView::banner() const {
    return MenuRules::banner(MenuRules::facts(context_.model));
}

QPushButton* MenuView::button(MenuRow row) const {
    // A short list, so it is simply walked. Rows that are not shown give null, and so do the
    // address and network rows, which register no button.
    for (const auto& [shown, button] : buttons_) {
        if (shown == row) {
            return button.data();
        }
    }
    return nullptr;
}

QMessageBox* MenuView::stopQuestion() const {
    return stopQuestion_.data();
}
QString MenuView::headlineText() const {
    return headline_->text();
}
QString MenuView::captionText() const {
    return caption_->text();
}
bool MenuView::spinning() const {
    // Asks whether the spinner was hidden itself. isVisible would also be false whenever the menu
    // is closed, even with an operation running.
    return !spinner_->isHidden();
}

void MenuView::redraw() {
    redrawHeader();
    rebuildRows();
}

// Colour, symbol and caption all hang on the headline's ok flag, while the spinner follows busy
// alone, so it can turn under either.
void MenuView::redrawHeader() {
    const AppModel::Headline headline = context_.model.headline();
    tile_->setTile(QStringLiteral("sparkles"), headline.ok ? Night::green : Night::orange);
    status_->setSymbol(headline.ok ? QStringLiteral("checkmark.circle.fill")
                                   : QStringLiteral("exclamationmark.circle.fill"),
                       headline.ok ? Night::good : Night::needs);
    headline_->setText(QString::fromStdString(headline.text));
    caption_->setText(headline.ok ? QStringLiteral("All good") : words(AppWords::story));
    spinner_->setHidden(!context_.model.busy().has_value());
}

void MenuView::rebuildRows() {
    // One set of facts serves the whole rebuild, so the banner, the choice of rows and their
    // titles agree with each other.
    const MenuRules::Facts facts = MenuRules::facts(context_.model);
    const bool debug = context_.defaults.boolValue(words(AppWords::debugDetailsKey));
    const std::optional<MenuRules::Banner> banner = MenuRules::banner(facts);
    const std::vector<MenuRow> shown = MenuRow::shown(debug, banner.has_value(), facts.setupDone);

    // The old rows may hold the button whose press led here: they go once it has returned.
    if (rows_ != nullptr) {
        column_->removeWidget(rows_);
        // Deletion waits for the event loop, so the old rows are hidden now. Otherwise both sets
        // would be on screen for a moment, with the same shortcuts active twice.
        rows_->hide();
        rows_->deleteLater();
    }
    // Cleared before the new rows are made, so a lookup does not return a button that is about to
    // go.
    buttons_.clear();
    entries_.clear();
    rows_ = new QWidget;
    auto* list = new QVBoxLayout(rows_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(spacing);
    for (size_t i = 0; i < shown.size(); ++i) {
        const MenuRow row = shown[i];
        // The first row gets no line above it, even if the rule asks for one, because there is no
        // group before it. Rows A and B with a separator before B give A, line, B, and the entries
        // (A, false) and (B, true).
        const bool divider = i > 0 && MenuRules::separatorBefore(row);
        if (divider) {
            list->addWidget(new Divider);
        }
        list->addWidget(rowView(row, facts));
        entries_.append({row, divider});
    }
    column_->addWidget(rows_);
}

// Builds one row and, if it can be pressed, notes its button in buttons_. The widget returned has
// no parent yet; the caller's layout takes it over. For the banner and for a terminal row with a
// note it is a box around the button, so callers find the button through buttons_ and not through
// the widget.
QWidget* MenuView::rowView(MenuRow row, const MenuRules::Facts& facts) {
    AppModel& model = context_.model;
    auto optionalText = [](const std::optional<std::string>& text) -> std::optional<QString> {
        if (!text) {
            return std::nullopt;
        }
        return QString::fromStdString(*text);
    };
    // The two address rows take care of themselves: each gets the desktop, a label, the address if
    // there is one, and the words to show without it.
    if (row == MenuRow::address) {
        return new AddressRow(context_.desktop, words(AppWords::addressLabel),
                              optionalText(model.relayAddress()), words(AppWords::notConnected));
    }
    if (row == MenuRow::network) {
        return new AddressRow(context_.desktop, words(AppWords::networkLabel),
                              optionalText(model.localAddress()), QStringLiteral("No network"));
    }
    if (row == MenuRow::banner) {
        auto* box = new QWidget;
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        // Worked out from the same facts that chose the rows, so it is there whenever the row is.
        // If it were not, the box would just stay empty.
        const std::optional<MenuRules::Banner> banner = MenuRules::banner(facts);
        if (banner) {
            auto* text = new NightLabel(banner->text, Night::needs, 13);
            fitToWidth(text);
            stack->addWidget(text);
            auto* button = new BannerButton(banner->button);
            // Copied out because the banner is a local value that is gone by the time of the
            // click.
            const MenuRules::BannerAction action = banner->action;
            connect(button, &QPushButton::clicked, this, [this, action] { runBanner(action); });
            stack->addWidget(button, 0, Qt::AlignLeft);
            buttons_.append({row, button});
        }
        return box;
    }

    const MenuRules::RowSpec spec = MenuRules::row(row, facts);
    auto* button = new RowButton(spec.title);
    button->setEnabled(spec.enabled);
    if (!spec.shortcut.isEmpty()) {
        button->setShortcut(QKeySequence(spec.shortcut));
    }
    if (!spec.tooltip.isEmpty()) {
        button->setToolTip(spec.tooltip);
    }
    connect(button, &QPushButton::clicked, this,
            [this, row] { press(row, MenuRules::facts(context_.model)); });
    buttons_.append({row, button});
    // Only the Linux terminal row can carry a note, and only while the model has one; other rows
    // are the bare button.
    if (row != MenuRow::linuxTerminal || !model.terminalNote()) {
        return button;
    }
    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(button);
    auto* note = new NightLabel(QString::fromStdString(*model.terminalNote()), Night::needs, 11);
    // The same 6 as the inset of the row's text, so the note lines up under the title.
    note->setContentsMargins(6, 0, 6, 0);
    fitToWidth(note);
    stack->addWidget(note);
    return box;
}

void MenuView::press(MenuRow row, const MenuRules::Facts& facts) {
    // There is no default branch, so a compiler can warn when a new row is added without an
    // action.
    switch (static_cast<MenuRow::Value>(row)) {
    // These rows do not come through here: the address rows have no button in this view, and the
    // banner's button calls runBanner.
    case MenuRow::address:
    case MenuRow::network:
    case MenuRow::banner:
        return;
    case MenuRow::openVesk:
        // Until the rule says otherwise the row leads to setup, where an address to open can come
        // from.
        if (MenuRules::openVeskShowsSetup(facts)) {
            openWindow(QStringLiteral("setup"));
        } else {
            actions_.openVeskAddress();
        }
        return;
    case MenuRow::stopOrStart:
        // What is wanted decides, not what is running at the moment. Stopping asks first because
        // it interrupts use; starting needs no question.
        if (facts.want == DesiredState::Want::running) {
            askStop();
        } else {
            actions_.start();
        }
        return;
    case MenuRow::restart:
        actions_.restartAll();
        return;
    case MenuRow::updateNow:
        actions_.updateNow();
        return;
    case MenuRow::settings:
        openSettings(std::nullopt);
        return;
    case MenuRow::logs:
        openWindow(QStringLiteral("logs"));
        return;
    case MenuRow::linuxTerminal:
        actions_.openLinuxTerminal();
        return;
    case MenuRow::containerTerminal:
        actions_.openContainerTerminal();
        return;
    case MenuRow::checkNewerVesk:
        actions_.checkForUpdates();
        return;
    case MenuRow::applyStack:
        actions_.applyOwnStack();
        return;
    case MenuRow::goBack:
        actions_.goBack();
        return;
    case MenuRow::copyLocalAddress:
        // Without a home address for the port the clipboard keeps what it had.
        if (std::optional<std::string> home =
                FirstRun::home(static_cast<int>(context_.model.port()))) {
            context_.desktop.copy(QString::fromStdString(*home));
        }
        return;
    case MenuRow::quit:
        // Only a request: whether the app ends is left to the quit decision.
        quit_.requestQuit();
        return;
    }
}

// Both repair and try again start the same repair; the first also opens the setup window, and does
// so beforehand, so that the window is up when the repair begins.
void MenuView::runBanner(MenuRules::BannerAction action) {
    switch (action) {
    case MenuRules::BannerAction::repair:
        openWindow(QStringLiteral("setup"));
        actions_.repairNow();
        return;
    case MenuRules::BannerAction::settingsGeneral:
        openSettings(SettingsTab::general);
        return;
    case MenuRules::BannerAction::finishSetup:
        openWindow(QStringLiteral("setup"));
        return;
    case MenuRules::BannerAction::tryAgain:
        actions_.repairNow();
        return;
    }
}

// Asks before stopping and returns at once; the answer comes later through the box's signal. One
// question at a time: a second press raises the open box instead of stacking another.
void MenuView::askStop() {
    if (stopQuestion_) {
        stopQuestion_->raise();
        return;
    }
    auto* box = new QMessageBox(this);
    // The box deletes itself when closed, so nobody has to free it after the answer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(words(AppWords::stopQuestion));
    box->setText(words(AppWords::stopQuestion));
    box->setInformativeText(words(AppWords::stopMeans));
    QPushButton* stop = box->addButton(words(AppWords::stopVesk), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // A stray Return must not stop Vesk.
    stop->setAutoDefault(false);
    box->setDefaultButton(cancel);
    // Escape, or closing the box, counts as Cancel, which leaves Vesk running.
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* chosen) {
        // Only the stop button itself leads to a stop; any other answer does nothing.
        if (chosen == stop) {
            actions_.stop();
        }
    });
    stopQuestion_ = box;
    // Unlike exec, open does not run an event loop of its own, so the menu keeps following the
    // model while the question stands. The pointer is stored before this, so the guard above
    // already holds.
    box->open();
}

void MenuView::openSettings(std::optional<SettingsTab> tab) {
    if (tab) {
        const std::string_view raw = SettingsTabs::rawValue(*tab);
        // Stored before the window opens, so the chosen tab is in place when it appears. Without a
        // tab the stored value stays as it was. Before setup is done the tab is still stored,
        // although the setup window is what opens.
        context_.defaults.setValue(words(SettingsTabs::key), words(raw));
    }
    openWindow(context_.model.desired().setupDone ? QStringLiteral("settings")
                                                  : QStringLiteral("setup"));
}

bool MenuView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Qt sends this when something inside asks for another size, for example a headline that now
    // wraps or a new set of rows. The base class goes first, so the height is measured after its
    // handling.
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

void MenuView::showEvent(QShowEvent* event) {
    // Layout requests that came while the menu was hidden changed nothing, so the height is caught
    // up with here.
    fitHeight();
    QWidget::showEvent(event);
}

void MenuView::fitHeight() {
    // Inside another widget (a picture of the menu) that widget's layout gives the height.
    if (!isWindow() || !isVisible()) {
        return;
    }
    // Wrapped labels make the height depend on the width, and the plain size hint would not be
    // measured at the menu's real width. The hint serves only when nothing in the column wraps.
    int height = column_->hasHeightForWidth() ? column_->totalHeightForWidth(menuWidth)
                                              : column_->totalSizeHint().height();
    // Never below what the rows need at least: a height of 420 with a minimum of 440 gives 440.
    height = std::max(height, column_->totalMinimumSize().height());
    // Setting the height can cause another layout request, so an unchanged height is left alone to
    // keep this from going round in circles. The minimum is compared too, because a window that
    // merely happens to have the right height is not yet fixed to it.
    if (height > 0 && (height != this->height() || minimumHeight() != height)) {
        setFixedHeight(height);
    }
}

// Opening comes first and activation second, so the app comes to the front with the wanted window
// already there.
void MenuView::openWindow(const QString& id) {
    context_.windows.open(id);
    context_.windows.activate();
}

} // namespace vesk
