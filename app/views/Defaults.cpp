/*
 * Wraps a settings store so that a write is compared with the stored value first, and is saved and
 * announced only if it differs. Listeners run inside the writing call and already read the new
 * value.
 */
#include "app/views/Defaults.h"

namespace vesk {

Defaults::Defaults(QObject* parent)
    : QObject(parent),
      settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QStringLiteral("Vesk"), QStringLiteral("Vesk for Mac"))) {}

Defaults::Defaults(const QString& file, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

Defaults::~Defaults() = default;

QVariant Defaults::value(const QString& key) const {
    return settings_->value(key);
}

bool Defaults::boolValue(const QString& key, bool fallback) const {
    const QVariant stored = settings_->value(key);
    if (!stored.isValid()) {
        return fallback;
    }
    // The settings file keeps truth values as text; anything but a clear true or false is the
    // fallback.
    const QString text = stored.toString().trimmed().toLower();
    // Case and outer spaces don't count: " TRUE " is true, while "yes" gives the fallback.
    if (text == u"true" || text == u"1") {
        return true;
    }
    if (text == u"false" || text == u"0") {
        return false;
    }
    return fallback;
}

QString Defaults::string(const QString& key) const {
    return settings_->value(key).toString();
}

void Defaults::setValue(const QString& key, const QVariant& value) {
    const QVariant before = settings_->value(key);
    // Compared as text because an INI file gives back strings: a stored "true" equals the bool
    // true. An absent key counts as a change even if the new text is empty.
    if (before.isValid() && before.toString() == value.toString()) {
        return;
    }
    settings_->setValue(key, value);
    settings_->sync();
    Q_EMIT changed(key);
}

void Defaults::remove(const QString& key) {
    if (!settings_->contains(key)) {
        return;
    }
    settings_->remove(key);
    settings_->sync();
    Q_EMIT changed(key);
}

} // namespace vesk
