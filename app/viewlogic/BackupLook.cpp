#include "app/viewlogic/BackupLook.h"

namespace vesk::BackupLook {

bool spinning(const std::optional<std::string>& busy) {
    return busy && *busy == backingUp;
}

bool backUpEnabled(const std::optional<std::string>& busy, bool canSaveBackup) {
    return !busy && canSaveBackup;
}

QString backUpHelp(bool canSaveBackup) {
    return canSaveBackup ? QString() : QString::fromUtf8(notRunning);
}

QString lastLine(const std::vector<DataBackup::Item>& items) {
    return QString::fromStdString(
        DataBackup::lastLine(items.empty() ? std::nullopt : std::optional(items.front())));
}

QString deleteMessage(const DataBackup::Item& item) {
    return QStringLiteral("The backup from ") + QString::fromStdString(DataBackup::stampWords(item.date)) +
           QStringLiteral(" (") + QString::fromStdString(DataBackup::sizeWords(item.bytes)) +
           QStringLiteral(") is deleted from this Mac. This cannot be undone.");
}

} // namespace vesk::BackupLook
