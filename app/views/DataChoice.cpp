/*
 * Provides a selectable option, a list of marked lines and a confirmation box for a destructive
 * step. The option holds its selection in a plain flag that the owner sets; a click is merely
 * signalled. A change of the flag goes through restyle, which updates the mark, title colour and
 * spoken description and asks for a repaint. The confirmation box does not block: it is shown,
 * returned at once, and runs the given action later if the destructive button is pressed.
 */
#include "app/views/DataChoice.h"

#include "app/views/Appearance.h"
#include "app/views/NightLabel.h"
#include "app/views/SymbolView.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

DataChoice::DataChoice(const QString& title, const QString& detail, const QString& symbol,
                       bool selected, bool warning, QWidget* parent)
    : QAbstractButton(parent), selected_(selected), warning_(warning) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    mark_ = new SymbolView(QStringLiteral("circle"), SystemColour::secondary, 18);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(new SymbolView(symbol, Night::ink, 15), 0, Qt::AlignVCenter);
    title_ = new NightLabel(title, Night::ink, 13.5, QFont::DemiBold);
    head->addWidget(title_, 1);
    column->addLayout(head);
    detail_ = new NightLabel(detail, SystemColour::secondary, 12.5);
    column->addWidget(detail_);
    row->addLayout(column, 1);
    // Has to follow the addLayout calls: widgets put into a layout become children of the card
    // only once that layout hangs under the card's own, and findChildren would miss them before
    // that. It also reaches the symbols and labels of the nested rows.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Children of a button inherit its button-text role; the labels paint their own colour.
        child->setForegroundRole(QPalette::WindowText);
    }
    // Brings the mark, first made as an empty circle, and the title in line with the initial
    // selection.
    restyle();
}

void DataChoice::setSelected(bool selected) {
    if (selected != selected_) {
        selected_ = selected;
        restyle();
    }
}

void DataChoice::setDetail(const QString& detail) {
    detail_->setText(detail);
}

QString DataChoice::detail() const {
    return detail_->text();
}

// Red needs both flags: a warning option that is not selected keeps the ink colour.
Night::Colour DataChoice::titleColour() const {
    return warning_ && selected_ ? SystemColour::red : Night::ink;
}

void DataChoice::restyle() {
    mark_->setSymbol(selected_ ? QStringLiteral("largecircle.fill.circle")
                               : QStringLiteral("circle"),
                     selected_ ? Night::accent : SystemColour::secondary);
    title_->setColour(titleColour());
    // The button is not checkable, so its selection is told to assistive tools through the
    // description.
    setAccessibleDescription(selected_ ? QStringLiteral("selected") : QString());
    update();
}

void DataChoice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Night::Look look = Appearance::look(this);
    const qreal line = selected_ ? 2 : 1;
    // A pen is centred on its path, so the box moves in by half the line: 1 for the selected width
    // of 2, 0.5 for a width of 1. Without this the outer half would be cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    if (selected_) {
        QColor fill = Night::accent.in(look);
        // A faint fill, so what lies behind the card still shows through.
        fill.setAlphaF(0.08);
        painter.setBrush(fill);
    } else {
        painter.setBrush(Qt::NoBrush);
    }
    QColor stroke = selected_ ? Night::accent.in(look) : SystemColour::secondary.in(look);
    if (!selected_) {
        stroke.setAlphaF(0.35);
    }
    painter.setPen(QPen(stroke, line));
    painter.drawRoundedRect(box, 8, 8);
}

// Builds its rows once; lines_ keeps the same texts, and an empty list leaves just the title.
WipeList::WipeList(const QString& title, const QString& symbol, const QStringList& lines,
                   QWidget* parent)
    : QWidget(parent), lines_(lines) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new NightLabel(title, Night::ink, 12.5, QFont::DemiBold));
    for (const QString& line : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new SymbolView(symbol, SystemColour::secondary, 13), 0, Qt::AlignTop);
        row->addWidget(new NightLabel(line, Night::ink, 12.5), 1);
        column->addLayout(row);
    }
}

QMessageBox* askBeforeDestroying(QWidget* parent, const QString& title, const QString& message,
                                 const QString& destroy, std::function<void()> act) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    // The box deletes itself when closed, so a caller must not use the returned pointer after
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* destroying = box->addButton(destroy, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return and Escape both lead to Cancel, so destroying takes a deliberate press.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Otherwise the button would become the default on getting the focus, and Return would press
    // it.
    destroying->setAutoDefault(false);
    // The handler owns the action, which therefore lives as long as the box. Cancel matches no
    // branch, and an empty action is skipped.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [destroying, act = std::move(act)](QAbstractButton* pressed) {
                         if (pressed == destroying && act) {
                             act();
                         }
                     });
    // Set before the box is shown, as a change of modality has no effect on a visible window. It
    // blocks the parent's window while the event loop keeps running.
    box->setWindowModality(Qt::WindowModal);
    box->show();
    return box;
}

} // namespace vesk
