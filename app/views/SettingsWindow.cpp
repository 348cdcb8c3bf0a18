/*
 * Shows one settings tab at a time under a bar of tab buttons. The stored defaults decide which
 * tab that is: a click writes the tab's name there, and the change signal brings follow() to
 * compare, rebuild the bar and, if the tab moved, replace the view. Code elsewhere that writes the
 * same keys therefore steers the window in the same way. A second path watches the FileVault
 * choice in the model and scrolls its card into view when the choice changes.
 */
#include "app/views/SettingsWindow.h"

#include "app/model/AppModel.h"
#include "app/views/AppContext.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/views/FileVaultChoiceView.h"
#include "app/views/GeneralTab.h"
#include "app/views/IconTile.h"
#include "app/views/Motion.h"
#include "app/views/NightLabel.h"
#include "app/views/SettingsPieces.h"
#include "app/views/SwitchRow.h"
#include "app/views/UpdatesTab.h"
#include "core/setup/AppWords.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

QString q(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

const QString tabKey = q(SettingsTabs::key);
const QString debugKey = q(AppWords::debugDetailsKey);

constexpr int tileSize = 32;
constexpr qreal titleSize = 11.5;

QString symbolOf(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("gearshape.fill");
    case SettingsTab::updates:
        return QStringLiteral("arrow.down.circle.fill");
    case SettingsTab::backup:
        return QStringLiteral("externaldrive.fill");
    case SettingsTab::management:
        return QStringLiteral("wrench.and.screwdriver.fill");
    case SettingsTab::debug:
        return QStringLiteral("terminal.fill");
    }
    // The switch has no default, so a compiler that warns about switches can point out a tab
    // without a symbol. This line serves a value outside the listed ones.
    return {};
}

Night::Colour colourOf(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return Night::graphite;
    case SettingsTab::updates:
        return Night::blue;
    case SettingsTab::backup:
        return Night::teal;
    case SettingsTab::management:
        return Night::orange;
    case SettingsTab::debug:
        return Night::indigo;
    }
    return Night::graphite;
}

} // namespace

// ---- SettingsTabButton ----

SettingsTabButton::SettingsTabButton(SettingsTab tab, bool current, QWidget* parent)
    : QAbstractButton(parent), tab_(tab) {
    setCheckable(true);
    setChecked(current);
    setText(q(SettingsTabs::title(tab)));
    setAccessibleName(text());
    // The weight is chosen once, here. When another tab becomes current, buildBar() makes new
    // buttons instead of changing these.
    setFont(systemFont(titleSize, current ? QFont::DemiBold : QFont::Normal));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tile_ = new IconTile(symbolOf(tab), colourOf(tab), tileSize, this);
}

void SettingsTabButton::resizeEvent(QResizeEvent* event) {
    // The tile is placed by hand, as the button has no layout. At a width of 72 it sits 20 from
    // the left and 6 from the top.
    tile_->move((width() - tileSize) / 2, 6);
    QAbstractButton::resizeEvent(event);
}

QSize SettingsTabButton::sizeHint() const {
    // The wider of the two weights, so that the bar does not shift when the current tab moves.
    const QFontMetrics bold(systemFont(titleSize, QFont::DemiBold));
    const int words = bold.horizontalAdvance(text());
    // A title 60 wide gives a button 80 wide; one of 20 is narrower than the tile, so the width is
    // 32 + 20 = 52. With text 14 high the height is 6 + 32 + 4 + 14 + 6 = 62.
    return {std::max(tileSize, words) + 20, 6 + tileSize + 4 + bold.height() + 6};
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const Night::Look look = Appearance::look(this);
    const bool now = isChecked();
    if (now) {
        QColor fill = Night::separator.in(look);
        fill.setAlphaF(0.6);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, fill);
    }
    painter.setFont(font());
    painter.setPen((now ? Night::ink : Night::soft).in(look));
    // The words start at 42, below the tile and its gap. These numbers repeat those of sizeHint()
    // and have to change with them: at a height of 62 just the 14 of the text remain.
    painter.drawText(QRectF(0, 6 + tileSize + 4, width(), height() - (6 + tileSize + 4) - 6),
                     Qt::AlignHCenter | Qt::AlignTop, text());
}

// ---- SettingsWindow ----

SettingsWindow::SettingsWindow(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), fileVault_(context.model.desired().fileVault) {
    setFixedSize(windowWidth, windowHeight);
    setWindowTitle(QStringLiteral("Settings"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    bar_ = new QHBoxLayout;
    bar_->setContentsMargins(10, 10, 10, 10);
    bar_->setSpacing(4);
    root->addLayout(bar_);
    root->addWidget(new ThinLine);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    content_ = new QVBoxLayout(content);
    content_->setContentsMargins(24, 24, 24, 24);
    content_->setSpacing(16);
    // Keeps a short tab at the top instead of stretching it over the height of the viewport.
    content_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    root->addWidget(scroll_, 1);

    connect(&context_.defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == tabKey || key == debugKey) {
            follow();
        }
    });
    connect(&context_.model, &AppModel::desiredChanged, this, &SettingsWindow::fileVaultChanged);

    // buildBar() and buildTab() read current_ and tabs_, so both are worked out before either
    // runs.
    current_ = SettingsTabs::current(stored(), debugDetails());
    tabs_ = SettingsTabs::shown(debugDetails());
    buildBar();
    buildTab();
}

std::optional<std::string> SettingsWindow::stored() const {
    const QVariant value = context_.defaults.value(tabKey);
    // A missing setting is passed on as no value, so SettingsTabs::current() can tell it from
    // stored text.
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

bool SettingsWindow::debugDetails() const {
    return context_.defaults.boolValue(debugKey, false);
}

// Rebuilds no more than the change needs. If the debug setting merely adds a tab to the bar, the
// bar is built again while the open view keeps its state and scroll position. If the current tab
// itself changes, both are replaced; if neither differs, nothing happens.
void SettingsWindow::follow() {
    const SettingsTab now = SettingsTabs::current(stored(), debugDetails());
    const std::vector<SettingsTab> tabs = SettingsTabs::shown(debugDetails());
    const bool moved = now != current_;
    if (moved || tabs != tabs_) {
        current_ = now;
        tabs_ = tabs;
        buildBar();
    }
    if (moved) {
        buildTab();
    }
}

void SettingsWindow::buildBar() {
    // takeAt() hands the item over, so it is deleted here, but the widget is separate and needs
    // its own removal. That waits with deleteLater(), because a click on one of these buttons can
    // lead here while its signal is still being handled. The stretches at both ends have no
    // widget.
    while (QLayoutItem* item = bar_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    buttons_.clear();
    bar_->addStretch(1);
    for (SettingsTab tab : tabs_) {
        auto* button = new SettingsTabButton(tab, tab == current_);
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            // Just stores the choice. The bar and the view change when the defaults report the new
            // value to follow().
            context_.defaults.setValue(tabKey, q(SettingsTabs::rawValue(tab)));
        });
        bar_->addWidget(button);
        buttons_.append(button);
    }
    bar_->addStretch(1);
}

// The old view is hidden and taken out of its parent before the new one is added, so the two do
// not share the layout until the deferred deletion happens.
void SettingsWindow::buildTab() {
    if (view_) {
        view_->hide();
        view_->setParent(nullptr);
        view_->deleteLater();
        view_ = nullptr;
    }
    switch (current_) {
    case SettingsTab::general:
        view_ = new GeneralTab(context_);
        break;
    case SettingsTab::updates:
        view_ = new UpdatesTab(context_);
        break;
    case SettingsTab::backup:
        view_ = makeBackupTab(context_);
        break;
    case SettingsTab::management:
        view_ = makeManagementTab(context_);
        break;
    case SettingsTab::debug:
        view_ = makeDebugTab(context_);
        break;
    }
    content_->addWidget(view_);
    // The scroll area is shared by the tabs, so without this a new tab would open at the old one's
    // position.
    scroll_->verticalScrollBar()->setValue(0);
}

void SettingsWindow::fileVaultChanged() {
    const std::optional<FileVaultChoice> now = context_.model.desired().fileVault;
    // desiredChanged also comes for other settings. Comparing with the last seen choice, first
    // read in the constructor, keeps those from scrolling the window.
    if (now == fileVault_) {
        return;
    }
    fileVault_ = now;
    // After the FileVault card has followed the same change and the layout has settled.
    QTimer::singleShot(0, this, &SettingsWindow::scrollToFileVault);
}

void SettingsWindow::scrollToFileVault() {
    if (!view_) {
        return;
    }
    auto* card = view_->findChild<FileVaultChoiceView*>();
    // Tabs without the card end here, as findChild() returns null. Visibility is asked relative to
    // the content, so the answer does not depend on whether the window itself is showing.
    if (!card || !card->isVisibleTo(scroll_->widget())) {
        return;
    }
    // Let the card show what the change added (a new child shows by a queued call) and the
    // content take its new height before measuring.
    for (int pass = 0; pass < 3; ++pass) {
        // Without arguments this delivers the queued events of all objects in this thread, not
        // just the card's. Several passes give a layout change set off by one delivery the chance
        // to settle.
        QCoreApplication::sendPostedEvents();
    }
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // Measured within the content, so the present scroll position does not matter. The target
    // brings the card's bottom to the viewport's lower edge: a bottom at 900 with a viewport of
    // 500 gives 400, while a bottom at 300 gives -200, which is clamped to the bar's minimum.
    const int bottom = card->mapTo(scroll_->widget(), QPoint(0, card->height())).y();
    const int target =
        std::clamp(bottom - scroll_->viewport()->height(), bar->minimum(), bar->maximum());
    if (Motion::instant()) {
        scroll_->verticalScrollBar()->setValue(target);
        return;
    }
    // No start value is set, so the glide begins wherever the bar stands. It deletes itself at the
    // end, and the window as its parent removes it if the window goes first.
    auto* glide = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    glide->setDuration(250);
    glide->setEasingCurve(QEasingCurve::InOutQuad);
    glide->setEndValue(target);
    glide->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Night::window.in(Appearance::look(this)));
}

} // namespace vesk
