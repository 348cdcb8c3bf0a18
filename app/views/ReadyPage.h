#pragma once

#include <QWidget>

class QPushButton;

namespace vesk {

struct AppContext;
class AppModel;
class NightLabel;
class WindowRouter;

// The last page of a finished setup: Vesk is ready, its public address when it has one, and
// "Open Vesk", which opens it and closes the setup window. Each time the page comes on screen it
// tells the stack that setup is done.
class ReadyPage : public QWidget {
    Q_OBJECT
public:
    ReadyPage(AppContext& context, QWidget* parent = nullptr);

    NightLabel* address() const { return address_; }
    QPushButton* openButton() const { return open_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    WindowRouter& windows_;
    NightLabel* address_;
    QPushButton* open_;
};

// Stands in for the stack's own setup pages when the installed stack is older than the app's
// setup: Vesk is installed, and "Open Vesk" sends the person to the browser to finish there. The
// window stays open.
class OlderPage : public QWidget {
    Q_OBJECT
public:
    OlderPage(AppContext& context, QWidget* parent = nullptr);

    QPushButton* openButton() const { return open_; }

private:
    QPushButton* open_;
};

} // namespace vesk
