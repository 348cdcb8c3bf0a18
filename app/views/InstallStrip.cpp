/*
 * Draws a panel with a spinner, a line of text and a progress bar, all fed through setStrip. When
 * built with a model, the strip is worked out again on each change of the desired state or the
 * steps; an empty strip hides the whole widget.
 */
#include "app/views/InstallStrip.h"

#include "app/model/AppModel.h"
#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/NightLabel.h"
#include "app/views/Spinner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

InstallStrip::InstallStrip(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new Spinner(14), 0, Qt::AlignVCenter);
    line_ = new NightLabel(QString(), Night::soft, 12.5);
    row->addWidget(line_, 1);
    column->addLayout(row);
    bar_ = new ProgressLine;
    column->addWidget(bar_);
    setStrip(std::nullopt);
}

InstallStrip::InstallStrip(const AppModel& model, QWidget* parent) : InstallStrip(parent) {
    // The model is captured by reference and must outlive the strip. The connections end with the
    // strip, which is their context object.
    auto follow = [this, &model] { setStrip(InstallProgress::strip(model.desired().setupDone, model.steps())); };
    connect(&model, &AppModel::desiredChanged, this, follow);
    connect(&model, &AppModel::stepsChanged, this, follow);
    follow();
}

void InstallStrip::setStrip(const std::optional<InstallProgress::Strip>& strip) {
    setVisible(strip.has_value());
    line_->setText(strip ? strip->line : QString());
    bar_->setFraction(strip ? strip->fraction : 0);
    // Read back from the label, so the accessible name matches the text just set.
    setAccessibleName(line_->text());
}

QString InstallStrip::line() const {
    // isHidden tells whether the strip itself was hidden, so the line is still reported while the
    // window around it is not yet on screen.
    return isHidden() ? QString() : line_->text();
}

double InstallStrip::fraction() const {
    return bar_->fraction();
}

void InstallStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Night::Look look = Appearance::look(this);
    paintPanel(painter, QRectF(rect()), 10, Night::row.in(look), Night::separator.in(look), 1);
}

} // namespace vesk
