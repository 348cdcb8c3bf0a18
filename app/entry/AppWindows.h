#pragma once

#include "app/views/WindowRouter.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace vesk {

class Appearance;

// The app's four single windows, each known by its identifier. Opening an identifier builds its
// window with a fresh view, or brings the open one forward; closing it ends the view. The app
// keeps running with no window open.
class AppWindows final : public QObject, public WindowRouter {
    Q_OBJECT
public:
    // Builds the view inside a window; none for an identifier the app does not have.
    using Content = std::function<QWidget*(const QString& id)>;

    explicit AppWindows(Appearance& appearance, QObject* parent = nullptr);
    ~AppWindows() override;

    void setContent(Content content) { content_ = std::move(content); }

    void open(const QString& id) override;
    void close(const QString& id) override;
    void activate() override;

    // The open window of an identifier; none when closed.
    QWidget* window(const QString& id) const;
    QStringList openIds() const;

    // A window's title; empty for an identifier the app does not have.
    static QString title(const QString& id);
    // The logs window's first size; the person may make it smaller down to its view's minimum.
    static constexpr QSize logsSize{900, 560};

Q_SIGNALS:
    // A window was built and shown, or an open one brought forward.
    void opened(const QString& id);
    void raised(const QString& id);
    void closed(const QString& id);

private:
    Appearance& appearance_;
    Content content_;
    QHash<QString, QPointer<QWidget>> windows_;
    QPointer<QWidget> front_;
};

} // namespace vesk
