#pragma once

#include "core/host/HostCheck.h"

#include <QSet>
#include <QWidget>

#include <vector>

class QPushButton;
class QToolButton;

namespace vesk {

class Desktop;

// A title with an arrow that shows or hides the content under it.
class Disclosure : public QWidget {
    Q_OBJECT
public:
    Disclosure(const QString& title, QWidget* content, QWidget* parent = nullptr);

    bool isOpen() const;
    void setOpen(bool open);
    QToolButton* header() const { return header_; }
    QWidget* content() const { return content_; }

Q_SIGNALS:
    void toggled(bool open);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The title carries a style sheet of its own, which keeps it from following the window's
    // palette: it is given the look's ink whenever the look changes.
    void tint();

    QToolButton* header_;
    QWidget* content_;
};

// The technical view of the host checks: for every check that is not fine, what was found, what
// to do, a button to the right place and an optional longer explanation; then, closed, the list
// of everything that was checked. Which explanations are open lives as long as the list.
class ChecksList : public QWidget {
    Q_OBJECT
public:
    ChecksList(std::vector<CheckResult> checks, Desktop& desktop, QWidget* parent = nullptr);

    // The ids of the checks that have a block, in order.
    QStringList blocks() const;
    // The block's button, or null when it has none.
    QPushButton* actionButton(const QString& id) const;
    // The block's "more" disclosure, or null when it has none.
    Disclosure* more(const QString& id) const;
    Disclosure* everything() const { return everything_; }
    const QSet<QString>& openIds() const { return open_; }

private:
    std::vector<CheckResult> checks_;
    QStringList blocks_;
    QHash<QString, QPushButton*> actions_;
    QHash<QString, Disclosure*> mores_;
    Disclosure* everything_ = nullptr;
    QSet<QString> open_;
};

} // namespace vesk
