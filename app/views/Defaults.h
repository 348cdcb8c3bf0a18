#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace vesk {

// The person's user defaults ("settingsTab", "debugDetails", ...), kept in the desktop's
// settings file, with a change signal per key so that every view reading a key follows a change
// at once. Only real changes are announced.
class Defaults : public QObject {
    Q_OBJECT
public:
    explicit Defaults(QObject* parent = nullptr);
    // Defaults kept in a given file (tests).
    explicit Defaults(const QString& file, QObject* parent = nullptr);
    ~Defaults() override;

    QVariant value(const QString& key) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    QString string(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void setBool(const QString& key, bool value) { setValue(key, value); }
    void remove(const QString& key);

Q_SIGNALS:
    void changed(const QString& key);

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace vesk
