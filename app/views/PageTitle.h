#pragma once

#include "app/views/NightLabel.h"

namespace vesk {

// A page's title: 26-point bold ink, wrapping.
class PageTitle : public NightLabel {
    Q_OBJECT
public:
    explicit PageTitle(const QString& text, QWidget* parent = nullptr);
};

// A page's lead paragraph: 15-point soft text, wrapping.
class Lede : public NightLabel {
    Q_OBJECT
public:
    explicit Lede(const QString& text, QWidget* parent = nullptr);
};

} // namespace vesk
