#pragma once

#include <QWidget>

class QPushButton;

namespace vesk {

struct AppContext;
class NightLabel;
class Spinner;

// The settings' Updates tab: how Vesk and the app keep themselves up to date, the stack
// updater's latest note, the app's version and Update Now. It keeps nothing of its own.
class UpdatesTab : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesTab(AppContext& context, QWidget* parent = nullptr);

    // Hidden while the note is empty.
    NightLabel* note() const { return note_; }
    NightLabel* version() const { return version_; }
    // Shown only while the model looks for a newer Vesk.
    Spinner* spinner() const { return spinner_; }
    QPushButton* updateNow() const { return updateNow_; }

private:
    void refresh();
    void updateNowPressed();

    AppContext& context_;
    NightLabel* note_;
    NightLabel* version_;
    Spinner* spinner_;
    QPushButton* updateNow_;
};

} // namespace vesk
