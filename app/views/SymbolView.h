#pragma once

#include "app/views/Night.h"
#include "app/views/Symbols.h"

#include <QWidget>

namespace vesk {

// One of the app's symbols as a widget of a fixed square size, in a palette colour read at
// paint time.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, Night::Colour colour, int size,
               Symbols::Weight weight = Symbols::Weight::regular, QWidget* parent = nullptr);

    void setSymbol(const QString& name, Night::Colour colour);
    QString symbol() const { return name_; }
    Night::Colour colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    Night::Colour colour_;
    Symbols::Weight weight_;
};

} // namespace vesk
