/*
 * Two closing pages of the setup window with a shared layout and main button. ReadyPage follows
 * the model: it shows the address when there is one, finishes the setup when it is shown, and
 * closes the window as it opens the address. OlderPage has fixed words and only starts the opening
 * of pages. Model operations run on without the page waiting for them.
 */
#include "app/views/ReadyPage.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/AddressLook.h"
#include "app/views/AmberButton.h"
#include "app/views/AppContext.h"
#include "app/views/NightLabel.h"
#include "app/views/PageTitle.h"
#include "app/views/WindowRouter.h"
#include "core/setup/AppWords.h"
#include "core/setup/NativeWords.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

// Dropping the handle does not stop a QCoro task, so the operation may outlast the page that
// started it; the model it works on must live longer.
void launch(QCoro::Task<> task) {
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// The page's main button, which Return presses, at the right of a bottom row.
QPushButton* addOpenRow(QVBoxLayout* column) {
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* open = new AmberButton(text(AppWords::openVesk));
    open->setDefault(true);
    open->setAutoDefault(true);
    bottom->addWidget(open, 0, Qt::AlignVCenter);
    column->addLayout(bottom);
    return open;
}

// The column belongs to the page it is given and becomes its layout, so call this once per page.
QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    return column;
}

} // namespace

// Keeps references to the context's model and windows, which must outlive the page.
ReadyPage::ReadyPage(AppContext& context, QWidget* parent)
    : QWidget(parent), model_(context.model), windows_(context.windows) {
    QVBoxLayout* column = pageColumn(this);
    column->addWidget(new NightLabel(text(NativeWords::readyTitle), Night::ink, 30, QFont::Bold));
    column->addWidget(new NightLabel(text(NativeWords::readyLede), Night::soft, 17));
    address_ = new NightLabel(QString(), Night::accent, 17, QFont::DemiBold);
    address_->setSelectable(true);
    column->addWidget(address_);
    open_ = addOpenRow(column);
    connect(open_, &QPushButton::clicked, this, [this] {
        // The window closes at once; opening goes on without it, and closes it even when no
        // browser opens.
        launch(model_.openVeskAddress());
        windows_.close(QStringLiteral("setup"));
    });
    // Keeps the address current if the setup changes while the page exists; the call below covers
    // the state at the start.
    connect(&model_, &AppModel::setupChanged, this, &ReadyPage::refresh);
    refresh();
}

void ReadyPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the page comes on screen, not when the desktop merely shows its window again.
    if (!event->spontaneous()) {
        launch(model_.finishSetup());
    }
}

void ReadyPage::refresh() {
    const std::optional<std::string> address = AddressLook::address(model_.setup());
    // Without an address the label gets the text for an empty one and is hidden in the next line,
    // so no old address stays behind.
    address_->setText(QString::fromStdString(AddressLook::shown(address.value_or(""))));
    address_->setHidden(!address);
}

OlderPage::OlderPage(AppContext& context, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* column = pageColumn(this);
    column->addWidget(new PageTitle(QStringLiteral("Vesk is installed")));
    column->addWidget(new Lede(text(NativeWords::olderVesk)));
    open_ = addOpenRow(column);
    AppModel& model = context.model;
    // Captures the model and not the page, since nothing else is needed here; unlike on ReadyPage,
    // the click does not close the window.
    connect(open_, &QPushButton::clicked, this, [&model] { launch(model.openVeskPages()); });
}

} // namespace vesk
