#pragma once

#include <QPlainTextEdit>

namespace vesk {

// A read-only console for long, growing plain text: a small monospaced font, "No log yet." while
// there is nothing, at most about 300,000 characters kept, and it follows the end unless the
// person scrolled up.
class LogConsole : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogConsole(QWidget* parent = nullptr);

    // Replaces the whole text and scrolls to the end.
    void show(const QString& text);
    // Adds text at the end in one edit, cutting old lines from the start past the limit.
    void append(const QString& text);

    // Showing the placeholder rather than log text.
    bool empty() const { return empty_; }
    // How far the visible area's bottom is above the end of the text, in points.
    double pointsFromEnd() const;

    static QString placeholder();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyLook();
    void scrollToEnd();

    bool empty_ = true;
};

} // namespace vesk
