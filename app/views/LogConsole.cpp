/*
 * A text view holds either log text or a placeholder, and a flag tells the two apart so that the
 * first appended text replaces the placeholder instead of following it. Showing replaces
 * everything and jumps to the end; appending notes the scroll position, edits the document in one
 * block, trims the start if needed and then restores or follows the position. Colours are set
 * again whenever the palette changes.
 */
#include "app/views/LogConsole.h"

#include "app/viewlogic/LogsRules.h"
#include "app/views/Appearance.h"
#include "app/views/NightLabel.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vesk {

LogConsole::LogConsole(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // With undo on, the document would hold on to every line cut from the start, and trimming
    // would save no memory.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(8);
    const QFont font = monoFont(11);
    document()->setDefaultFont(font);
    setFont(font);
    setAccessibleName(QStringLiteral("Log"));
    applyLook();
    show(QString());
}

QString LogConsole::placeholder() {
    return QStringLiteral("No log yet.");
}

// This overload hides the argument-free show of QWidget for callers that hold a LogConsole. Text
// that comes out empty from the rules brings the placeholder back.
void LogConsole::show(const QString& text) {
    const QString kept = LogsRules::keptForShow(text);
    empty_ = kept.isEmpty();
    setPlainText(empty_ ? placeholder() : kept);
    scrollToEnd();
}

void LogConsole::append(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Both values are read before the edit, because inserting text moves the scroll bar's maximum
    // and a reader at the end would then seem to have scrolled up.
    const bool follow = LogsRules::followsEnd(pointsFromEnd());
    const int keptValue = bar->value();

    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    // One edit block makes the insertion and the cut a single change, so no state in between is
    // laid out.
    cursor.beginEditBlock();
    if (empty_) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        empty_ = false;
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);

    // The document counts one unit per character and one per line break, plus its closing one.
    const qsizetype length = doc->characterCount() - 1;
    // The callback finds the first line feed at or after a position, or gives -1. For "ab\ncd" the
    // length is 5: from 1 the block starts at 0 with length 3, so the answer is 2; from 4 the
    // block is the last one and the answer is -1.
    const qsizetype cut = LogsRules::appendCut(length, [doc, length](qsizetype from) -> qsizetype {
        const QTextBlock block = doc->findBlock(int(from));
        if (!block.isValid() || !block.next().isValid()) {
            return -1;
        }
        // A block ends at its line feed.
        const qsizetype end = block.position() + block.length() - 1;
        return end < length ? end : -1;
    });
    int removedLines = 0;
    if (cut > 0) {
        // Must run before the removal, while the old blocks still exist. Wrapped lines count
        // singly, as the scroll bar does, and only blocks wholly before the cut are included. With
        // a cut at 3 in "ab\ncd", the first block ends at 3 and counts; the second does not.
        for (QTextBlock block = doc->begin(); block.isValid() && block.position() < cut;
             block = block.next()) {
            if (block.position() + block.length() <= cut) {
                removedLines += std::max(1, block.lineCount());
            }
        }
        cursor.setPosition(0);
        cursor.setPosition(int(cut), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();

    if (follow) {
        scrollToEnd();
    } else {
        // The person's place stays on the same lines, also when old lines went from the start.
        bar->setValue(std::max(0, keptValue - removedLines));
    }
}

double LogConsole::pointsFromEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    // The scroll bar of a plain text view counts lines.
    return double(bar->maximum() - bar->value()) * fontMetrics().lineSpacing();
}

void LogConsole::scrollToEnd() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogConsole::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyLook();
    }
    QPlainTextEdit::changeEvent(event);
}

void LogConsole::applyLook() {
    // No background of its own: the window's shows through; text in the label colour of the look.
    const Night::Look look = Appearance::look(this);
    QPalette p = palette();
    const QColor ink = Night::ink.in(look);
    const QColor window = Night::window.in(look);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        if (p.color(group, QPalette::Text) != ink) {
            p.setColor(group, QPalette::Text, ink);
        }
        if (p.color(group, QPalette::Base) != window) {
            p.setColor(group, QPalette::Base, window);
        }
    }
    // Setting a palette raises another palette change, which leads back here; writing only real
    // differences ends that loop.
    if (p != palette()) {
        setPalette(p);
    }
}

} // namespace vesk
