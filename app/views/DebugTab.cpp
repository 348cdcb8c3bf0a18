/*
 * Builds a column of cards once, then keeps them current by copying the model into them. Each
 * group of model signals leads to one refresh method, which reads the whole state it shows instead
 * of taking a value from the signal. The machine lines and buttons are updated in place, while the
 * service rows and the list of checks are thrown away and built anew. Button presses go straight
 * to the model or the desktop, and their effect comes back through the same signals.
 */
#include "app/views/DebugTab.h"

#include "app/model/AppModel.h"
#include "app/viewlogic/DebugLook.h"
#include "app/views/AddressRow.h"
#include "app/views/AppContext.h"
#include "app/views/Card.h"
#include "app/views/ChecksList.h"
#include "app/views/Desktop.h"
#include "app/views/LinuxRows.h"
#include "app/views/LogsView.h"
#include "app/views/NightLabel.h"
#include "core/host/HostCheck.h"
#include "core/releases/StackRelease.h"
#include "core/setup/FirstRun.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr qreal lineSize = 12.5;

QString q(std::string_view words) {
    return QString::fromUtf8(words.data(), qsizetype(words.size()));
}

Card* titledCard(const QString& title) {
    auto* card = new Card;
    auto* label = new NightLabel(title, Night::ink, 15, QFont::DemiBold);
    label->setWordWrap(false);
    card->addWidget(label);
    return card;
}

QPushButton* smallButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFont(systemFont(11));
    // In a QDialog a focused auto-default button answers Return; without this, Return could start
    // one of these actions by mistake.
    button->setAutoDefault(false);
    return button;
}

// A negative spacing, the default here, leaves the gap to the widget style; 0 or more sets it in
// pixels.
QHBoxLayout* row(int spacing = -1) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

} // namespace

// ---- DebugLine ----

DebugLine::DebugLine(const QString& name, const QString& value, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    name_ = new NightLabel(name, Night::soft, lineSize);
    name_->setWordWrap(false);
    name_->setFixedWidth(nameWidth);
    value_ = new NightLabel(value, Night::ink, lineSize);
    value_->setFont(monoFont(lineSize));
    value_->setSelectable(true);
    // Long values (an address, a release label) wrap rather than widen the window.
    value_->setWordWrap(true);
    layout->addWidget(name_, 0, Qt::AlignTop);
    layout->addWidget(value_, 1, Qt::AlignTop);
    setAccessibleName(name + QStringLiteral(": ") + value);
}

QString DebugLine::name() const {
    return name_->text();
}

QString DebugLine::value() const {
    return value_->text();
}

void DebugLine::setValue(const QString& value) {
    value_->setText(value);
    // The accessible name contains the value, so it has to be rebuilt with each new text or a
    // screen reader would go on reading the old one.
    setAccessibleName(name() + QStringLiteral(": ") + value);
}

// ---- DebugTab ----

DebugTab::DebugTab(AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Vesk's Linux machine.
    Card* machineCard = titledCard(QStringLiteral("Vesk's Linux machine"));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    // The order is a contract with refreshMachine, which fills these lines by position and not by
    // name. A line added, removed or moved here needs the same change in the array of values
    // there.
    for (const char* name : {"Machine", "Size", "Start at boot", "Vesk's page", "Relay address",
                             "This Mac on the network", "Release", "Vesk for Mac"}) {
        auto* line = new DebugLine(QString::fromUtf8(name), QString());
        lines_.append(line);
        lines->addWidget(line);
    }
    machineCard->content()->addLayout(lines);

    remoteLogin_ = new QWidget;
    auto* remote = new QVBoxLayout(remoteLogin_);
    remote->setContentsMargins(0, 0, 0, 0);
    remote->setSpacing(6);
    QHBoxLayout* remoteRow = row();
    // Kept out of lines_, because its value comes from the host facts and has no place in the
    // array of values; line() looks at it separately.
    remoteLine_ = new DebugLine(QStringLiteral("Remote Login (SSH)"), QString());
    remoteRow->addWidget(remoteLine_, 1, Qt::AlignVCenter);
    sharing_ = smallButton(QStringLiteral("Open Sharing Settings"));
    remoteRow->addWidget(sharing_, 0, Qt::AlignVCenter);
    remote->addLayout(remoteRow);
    remoteHelp_ = new NightLabel(
        QStringLiteral("Lets you unlock the Mac over SSH after a power cut (macOS 26 and later) "
                       "when FileVault is on. System Settings > General > Sharing > Remote Login."),
        Night::mute, 12);
    remote->addWidget(remoteHelp_);
    machineCard->addWidget(remoteLogin_);
    // The desktop's opener decides whether this computer can open the settings page at all.
    connect(sharing_, &QPushButton::clicked, this,
            [this] { context_.desktop.open(q(HostCheck::sharingSettingsURL)); });

    linuxRow_ = new LinuxRow(model_, context.windows);
    machineCard->addWidget(linuxRow_);
    column->addWidget(machineCard);

    // The containers and the technical buttons.
    Card* partsCard = titledCard(QStringLiteral("Parts"));
    services_ = new QWidget;
    auto* servicesColumn = new QVBoxLayout(services_);
    servicesColumn->setContentsMargins(0, 0, 0, 0);
    servicesColumn->setSpacing(6);
    partsCard->addWidget(services_);
    QHBoxLayout* buttons = row();
    buttons->addStretch(1);
    terminal_ = smallButton(QStringLiteral("Open terminal in Vesk's container"));
    apply_ = smallButton(QStringLiteral("Apply Vesk's stack file"));
    // Has no title yet: refreshButtons sets it, or hides the button when there is nothing to go
    // back to.
    goBack_ = smallButton(QString());
    buttons->addWidget(terminal_);
    buttons->addWidget(apply_);
    buttons->addWidget(goBack_);
    buttons->addStretch(1);
    partsCard->content()->addLayout(buttons);
    connect(terminal_, &QPushButton::clicked, this, [this] { model_.openContainerTerminal(); });
    connect(apply_, &QPushButton::clicked, this, [this] { model_.applyOwnStack(); });
    connect(goBack_, &QPushButton::clicked, this, [this] { model_.goBack(); });
    column->addWidget(partsCard);

    // Every host check.
    checksCard_ = titledCard(QStringLiteral("The Mac check, in full"));
    column->addWidget(checksCard_);

    // The live logs.
    Card* logsCard = titledCard(QStringLiteral("Logs"));
    logs_ = new LogsView(context, true);
    logs_->setFixedHeight(320);
    logsCard->addWidget(logs_);
    column->addWidget(logsCard);

    // The loop works because these signals share one type, which the braced list needs to deduce a
    // type for the loop variable. A signal with other parameters has to be connected separately.
    for (auto signal : {&AppModel::machineStatusChanged, &AppModel::sizeChanged,
                        &AppModel::bootItemChanged, &AppModel::relayAddressChanged,
                        &AppModel::localAddressChanged, &AppModel::releaseChanged,
                        &AppModel::factsChanged, &AppModel::desiredChanged}) {
        connect(&model_, signal, this, &DebugTab::refreshMachine);
    }
    connect(&model_, &AppModel::snapshotChanged, this, &DebugTab::refreshServices);
    // A snapshot or release change also reaches another refresh method above. The two don't depend
    // on each other, so the order in which they run doesn't matter.
    for (auto signal : {&AppModel::snapshotChanged, &AppModel::busyChanged,
                        &AppModel::releaseChanged, &AppModel::previousReleaseChanged}) {
        connect(&model_, signal, this, &DebugTab::refreshButtons);
    }
    connect(&model_, &AppModel::checksChanged, this, &DebugTab::refreshChecks);
    // The signals report only later changes, so the state the model already has is read once here.
    // Without these calls the tab would stay blank until something changed.
    refreshMachine();
    refreshServices();
    refreshButtons();
    refreshChecks();
}

QString DebugTab::machine() const {
    return DebugLook::machine(model_.machineStatus());
}

DebugLine* DebugTab::line(const QString& name) const {
    for (DebugLine* line : lines_) {
        if (line->name() == name) {
            return line;
        }
    }
    // Names are compared exactly, including case, so a name that fits no line gives null and
    // callers have to check for it.
    return name == remoteLine_->name() ? remoteLine_ : nullptr;
}

void DebugTab::refreshMachine() {
    // A port beyond what an int holds must not wrap round into a plausible one.
    const std::int64_t port = model_.port();
    // The range is tested on the 64-bit value before the cast. For example, 4294975376 is 2^32 +
    // 8080 and could become 8080 as an int; here it fails the test and the page line shows "none".
    const std::optional<std::string> home =
        port >= 1 && port <= 65535 ? FirstRun::home(static_cast<int>(port)) : std::nullopt;
    const QString values[] = {
        machine(),
        DebugLook::size(model_.size()),
        DebugLook::startAtBoot(model_.bootItem()),
        DebugLook::orElse(home, QStringLiteral("none")),
        DebugLook::orElse(model_.relayAddress(), QStringLiteral("none")),
        DebugLook::orElse(model_.localAddress(), QStringLiteral("none")),
        model_.release() ? QString::fromStdString(model_.release()->name())
                         : QStringLiteral("no release yet"),
        QString::fromUtf8(AppInfo::version),
    };
    // The bound is the number of lines, not of values, so there must be at least as many values as
    // names in the constructor; one name too many would read past the array.
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        lines_[i]->setValue(values[i]);
    }
    const std::optional<HostFacts>& facts = model_.facts();
    // While the facts are unknown the row is hidden rather than shown with a guess. Its old text
    // stays in place but can't be seen, and it is replaced when facts arrive.
    remoteLogin_->setVisible(facts.has_value());
    if (facts) {
        remoteLine_->setValue(DebugLook::remoteLogin(facts->remoteLoginOn));
    }
}

void DebugTab::refreshServices() {
    QLayout* layout = services_->layout();
    // takeAt hands over the layout item, which must be deleted here. The item doesn't own its
    // widget, so the widget is disposed of separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater waits for the event loop, so the old row is hidden first; otherwise it
            // could still be seen among the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const ServiceState& service : model_.snapshot().services) {
        const DebugLook::ServiceLine line = DebugLook::service(service);
        // The layout is installed on services_, so adding a row also makes services_ its parent
        // and owner.
        layout->addWidget(new StatusRow(line.name, line.ok, line.detail));
    }
    services_->setVisible(!model_.snapshot().services.empty());
}

void DebugTab::refreshButtons() {
    const DebugLook::PartsButtons look = DebugLook::partsButtons(
        model_.coreRunning(), model_.busy().has_value(), model_.release(),
        model_.previousRelease());
    terminal_->setEnabled(look.terminalEnabled);
    apply_->setVisible(look.applyShown);
    apply_->setEnabled(look.applyEnabled);
    // A title decides whether the button is shown at all, and goBackEnabled whether it can be
    // pressed. The empty text set below without a title is therefore not seen.
    goBack_->setVisible(look.goBackTitle.has_value());
    goBack_->setText(look.goBackTitle.value_or(QString()));
    goBack_->setEnabled(look.goBackEnabled);
}

void DebugTab::refreshChecks() {
    // Null on the first call, from the constructor. Later calls replace the whole list, so a
    // pointer taken earlier from checks() must not be kept across a checksChanged signal.
    if (checks_) {
        checks_->hide();
        checks_->deleteLater();
    }
    checks_ = new ChecksList(model_.checks(), context_.desktop);
    checksCard_->addWidget(checks_);
}

} // namespace vesk
