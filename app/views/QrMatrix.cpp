/*
 * Turns text into a grid of dark and light modules with libqrencode and paints that grid, either
 * into an image or onto a widget. QRCode encodes once in setText and keeps the result, so a
 * repaint only draws.
 */
#include "app/views/QrMatrix.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace vesk {

std::optional<QrMatrix> QrMatrix::encode(const QByteArray& data) {
    if (data.isEmpty()) {
        return std::nullopt;
    }
    // The custom deleter frees the encoder's result on each way out, and is not called for a null
    // result. Version 0 lets the library choose the size.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(data.size()),
                          reinterpret_cast<const unsigned char*>(data.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    const int size = code->width;
    std::vector<bool> modules(std::size_t(size) * std::size_t(size));
    // The encoder gives one byte per module, row after row, the same order in which dark looks
    // them up.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // The lowest bit of each byte says dark; the others are the encoder's own bookkeeping.
        modules[i] = (code->data[i] & 1) != 0;
    }
    return QrMatrix(size, std::move(modules));
}

std::optional<QrMatrix> QrMatrix::encode(const QString& text) {
    return encode(text.toUtf8());
}

QImage QrMatrix::image(int modulePixels) const {
    // A size of zero or less is drawn as one pixel per module.
    const int unit = std::max(1, modulePixels);
    QImage out(size_ * unit, size_ * unit, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < size_; ++y) {
        for (int x = 0; x < size_; ++x) {
            if (dark(x, y)) {
                painter.fillRect(x * unit, y * unit, unit, unit, Qt::black);
            }
        }
    }
    return out;
}

QRCode::QRCode(const QString& text, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setText(text);
}

void QRCode::setText(const QString& text) {
    matrix_ = QrMatrix::encode(text);
    // Set even if the text could not be encoded and the matrix is now empty.
    setAccessibleName(QStringLiteral("QR code of ") + text);
    update();
}

void QRCode::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(tile, Qt::white);
    if (!matrix_) {
        return;
    }
    // Whole pixels per module keep every module the same size and the edges sharp.
    const int room = std::min(width(), height()) - 2 * padding;
    // For a code of 21 modules: 150 less two paddings of 8 leaves 134, so a unit is 6, the code is
    // 126 wide and its origin lies at 12.
    const int unit = std::max(1, room / matrix_->size());
    const int drawn = unit * matrix_->size();
    const QPoint origin((width() - drawn) / 2, (height() - drawn) / 2);
    // Smoothing was needed for the rounded corners only; it goes off before the modules.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < matrix_->size(); ++y) {
        for (int x = 0; x < matrix_->size(); ++x) {
            if (matrix_->dark(x, y)) {
                painter.fillRect(origin.x() + x * unit, origin.y() + y * unit, unit, unit,
                                 Qt::black);
            }
        }
    }
}

} // namespace vesk
