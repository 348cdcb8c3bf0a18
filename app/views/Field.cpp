#include "app/views/Field.h"

#include "app/views/Appearance.h"
#include "app/views/Card.h"
#include "app/views/NightLabel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The rounded box around the line edit, painted in the window's look.
class FieldBox : public QWidget {
public:
    explicit FieldBox(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const Night::Look look = Appearance::look(this);
        paintPanel(painter, QRectF(rect()), 8, Night::row.in(look), Night::separator.in(look), 1);
    }
};

} // namespace

Field::Field(const QString& label, const QString& prompt, bool secure, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_ = new NightLabel(label, Night::soft, 13, QFont::Medium);
    column->addWidget(label_);

    auto* box = new FieldBox;
    box->setMinimumHeight(44);
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(10, 10, 10, 10);
    edit_ = new QLineEdit;
    edit_->setFrame(false);
    edit_->setFont(systemFont(15));
    edit_->setPlaceholderText(prompt);
    edit_->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    edit_->setAccessibleName(label);
    // The box draws the background; the edit only its text. Only the base colour is set here, so
    // the text and placeholder colours still come from the window's palette.
    QPalette p = edit_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::transparent);
    }
    edit_->setPalette(p);
    inside->addWidget(edit_);
    column->addWidget(box);

    connect(edit_, &QLineEdit::textChanged, this, &Field::textChanged);
}

QString Field::text() const {
    return edit_->text();
}

void Field::setText(const QString& text) {
    edit_->setText(text);
}

bool Field::secure() const {
    return edit_->echoMode() == QLineEdit::Password;
}

} // namespace vesk
