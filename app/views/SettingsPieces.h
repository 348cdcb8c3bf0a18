#pragma once

class QWidget;

namespace vesk {

struct AppContext;

// The settings window's pieces that live in their own files: the Backup, Management and Debug
// tabs, the public address card and the Claude plan card. Each call builds a fresh view.
QWidget* makeBackupTab(AppContext& context);
QWidget* makeManagementTab(AppContext& context);
QWidget* makeDebugTab(AppContext& context);
QWidget* makeAddressCard(AppContext& context);
QWidget* makeAgentsPlanCard(AppContext& context);

} // namespace vesk
