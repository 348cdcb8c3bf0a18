#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace vesk {

// The modules of a QR code: the given bytes as 8-bit data at error-correction level M, in the
// smallest version that holds them.
class QrMatrix {
public:
    // Absent when the bytes do not fit in a QR code (or the encoder fails).
    static std::optional<QrMatrix> encode(const QByteArray& data);
    // The UTF-8 bytes of the text.
    static std::optional<QrMatrix> encode(const QString& text);

    // Modules on a side.
    int size() const { return size_; }
    bool dark(int x, int y) const { return modules_[std::size_t(y) * std::size_t(size_) + x]; }

    // Dark modules of `modulePixels` square pixels each on white, no margin, no smoothing.
    QImage image(int modulePixels = 8) const;

private:
    QrMatrix(int size, std::vector<bool> modules) : size_(size), modules_(std::move(modules)) {}
    int size_;
    std::vector<bool> modules_;
};

// A text's QR code on a white rounded tile (radius 8, 8 points inside the edge), 150 × 150. The
// modules are drawn sharp, each the same whole number of pixels, centred; a text that makes no
// code leaves the tile empty.
class QRCode : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 150;
    static constexpr int padding = 8;

    explicit QRCode(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    const std::optional<QrMatrix>& matrix() const { return matrix_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QrMatrix> matrix_;
};

} // namespace vesk
