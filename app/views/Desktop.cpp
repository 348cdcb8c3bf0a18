/*
 * Fills the clipboard itself, and passes addresses and files on to two layers held by reference,
 * which must outlive this object; their answers are returned unchanged.
 */
#include "app/views/Desktop.h"

#include "app/platform/FileRevealer.h"
#include "app/platform/UrlOpener.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vesk {

Desktop::Desktop(UrlOpener& urls, FileRevealer& files) : urls_(urls), files_(files) {}

void Desktop::copy(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool Desktop::open(const QString& address) {
    return urls_.open(address.toStdString());
}

bool Desktop::reveal(const std::filesystem::path& file) {
    return files_.reveal(file);
}

} // namespace vesk
