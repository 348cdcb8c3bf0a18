#include "app/views/SettingsPieces.h"

#include "app/views/BackupTab.h"
#include "app/views/Card.h"
#include "app/views/DebugTab.h"
#include "app/views/ManagementTab.h"
#include "app/views/NightLabel.h"

namespace vesk {

namespace {

// Stands in for a piece that is not part of this build.
QWidget* placeholder(const QString& name) {
    auto* card = new Card;
    card->setObjectName(name);
    card->addWidget(new NightLabel(name, Night::mute, 13));
    return card;
}

} // namespace

QWidget* makeBackupTab(AppContext& context) {
    return new BackupTab(context);
}

QWidget* makeManagementTab(AppContext& context) {
    return new ManagementTab(context);
}

QWidget* makeDebugTab(AppContext& context) {
    return new DebugTab(context);
}

QWidget* makeAddressCard(AppContext&) {
    return placeholder(QStringLiteral("AddressCard"));
}

QWidget* makeAgentsPlanCard(AppContext&) {
    return placeholder(QStringLiteral("AgentsPlanCard"));
}

} // namespace vesk
