#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include <string_view>

// Small pieces that the kind, you, starting, e-mailed code and born pages share.
namespace vesk::IdentityParts {

// The system's own words as a Qt text.
QString words(std::string_view text);

// Lets a model operation, already under way, run to its end without waiting for it here: a
// task let go frees itself when it finishes.
void launch(QCoro::Task<> task);

// The column a page stacks its items in: no margins of its own (the assistant's frame pads the
// page), 18 points between items.
QVBoxLayout* pageColumn(QWidget* page);

// A secondary button in the bordered style at the large control size.
QPushButton* borderedButton(const QString& text);

// A button drawn as a link: accent words, no frame; dimmed while pressed or disabled.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-point line across the page in the separator colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vesk::IdentityParts
