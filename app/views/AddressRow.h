#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <optional>

namespace vesk {

class Desktop;
class NightLabel;

// A labelled value, such as one of Vesk's addresses, on one line shortened in the middle, with a
// button that copies the whole value. Without a value it shows `empty` and offers no button.
class AddressRow : public QWidget {
    Q_OBJECT
public:
    AddressRow(Desktop& desktop, const QString& label, std::optional<QString> value,
               const QString& empty, QWidget* parent = nullptr);

    // The words on screen, shortened to the row's width.
    QString shownValue() const;
    // Absent without a value.
    QAbstractButton* copyButton() const { return copy_; }

private:
    class ValueLabel;

    Desktop& desktop_;
    std::optional<QString> value_;
    ValueLabel* valueLabel_ = nullptr;
    QAbstractButton* copy_ = nullptr;
};

// A name with a green tick when it is fine, or an orange warning mark, and a detail on the right.
class StatusRow : public QWidget {
    Q_OBJECT
public:
    StatusRow(const QString& name, bool ok, const QString& detail, QWidget* parent = nullptr);

    class SymbolView* symbolView() const {
        return symbol_;
    }

private:
    class SymbolView* symbol_ = nullptr;
};

} // namespace vesk
