#pragma once

#include "core/data/DataBackup.h"

#include <QString>

#include <optional>
#include <string>

// What the Data Backup tab shows around the list that DataBackup reads.
namespace vesk::BackupLook {

// The model's busy words while Back Up Now runs; only they turn the tab's own wheel.
inline constexpr const char* backingUp = "Backing up Vesk";
inline constexpr const char* notRunning = "Vesk is not running, so a backup cannot be made now.";
inline constexpr const char* noBackups =
    "No backups on this Mac yet. Back Up Now makes the first; Vesk for Mac also makes one before "
    "every update.";
inline constexpr const char* deleteTitle = "Delete this backup?";
inline constexpr const char* deleteButton = "Delete the Backup";

// The wheel beside Back Up Now turns only for a backup, not for any other operation.
bool spinning(const std::optional<std::string>& busy);
// Back Up Now: off while anything runs or while the database cannot be backed up.
bool backUpEnabled(const std::optional<std::string>& busy, bool canSaveBackup);
// The button's hover help: why it is off when the database is not running, else none.
QString backUpHelp(bool canSaveBackup);
// The header's line: the newest backup's time, or that there is none.
QString lastLine(const std::vector<DataBackup::Item>& items);
// The question's message before a backup is deleted.
QString deleteMessage(const DataBackup::Item& item);

} // namespace vesk::BackupLook
