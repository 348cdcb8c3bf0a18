/*
 * Wraps the constructors of the tabs and cards in plain functions, so that callers need QWidget
 * and not each view's header. No parent is passed, so the caller takes the view over, for example
 * by adding it to a layout.
 */
#include "app/views/SettingsPieces.h"

#include "app/views/AddressCard.h"
#include "app/views/AgentsPlanCard.h"
#include "app/views/BackupTab.h"
#include "app/views/DebugTab.h"
#include "app/views/ManagementTab.h"

namespace vesk {

QWidget* makeBackupTab(AppContext& context) {
    return new BackupTab(context);
}

QWidget* makeManagementTab(AppContext& context) {
    return new ManagementTab(context);
}

QWidget* makeDebugTab(AppContext& context) {
    return new DebugTab(context);
}

QWidget* makeAddressCard(AppContext& context) {
    return new AddressCard(context);
}

QWidget* makeAgentsPlanCard(AppContext& context) {
    return new AgentsPlanCard(context, nullptr);
}

} // namespace vesk
