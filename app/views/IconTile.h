#pragma once

#include "app/views/Night.h"

#include <QWidget>

namespace vesk {

// A symbol in white on a rounded tile of one colour, `size` points square.
class IconTile : public QWidget {
    Q_OBJECT
public:
    IconTile(const QString& symbol, Night::Colour colour, int size, QWidget* parent = nullptr);

    void setTile(const QString& symbol, Night::Colour colour);
    QString symbol() const { return symbol_; }
    Night::Colour colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Night::Colour colour_;
};

} // namespace vesk
