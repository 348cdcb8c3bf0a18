#pragma once

#include "app/model/AppModel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vesk {

struct AppContext;
class DataChoice;
class Defaults;
class NightLabel;
class Spinner;
class WindowRouter;
class WipeList;

// The first page of the wipe window: keep a checked copy of Vesk's data or erase it all, an
// optional backup to Documents, and the start of the wipe. Erasing needs the confirmation word
// typed; Return and Escape only ever cancel.
class WipeConfirm : public QWidget {
    Q_OBJECT
public:
    WipeConfirm(AppModel& model, Defaults& defaults, std::function<void()> close,
                const QString& typed = QString(), QWidget* parent = nullptr);

    DataChoice* keepCard() const { return keepCard_; }
    DataChoice* eraseCard() const { return eraseCard_; }
    QLineEdit* wordField() const { return word_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveAndRemoveButton() const { return saveAndRemove_; }
    QPushButton* eraseButton() const { return erase_; }
    QPushButton* backupButton() const { return backup_; }
    NightLabel* backupNote() const { return backupNote_; }
    QList<WipeList*> lists() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    bool debugDetails() const;

    AppModel& model_;
    Defaults& defaults_;
    std::function<void()> close_;
    QString keepDetail_;
    DataChoice* keepCard_;
    DataChoice* eraseCard_;
    QWidget* listsBox_;
    QVBoxLayout* listsColumn_;
    QWidget* backupBox_;
    QPushButton* backup_;
    Spinner* backupSpinner_;
    NightLabel* backupNote_;
    NightLabel* keepNote_;
    QWidget* typedBox_;
    QLineEdit* word_;
    NightLabel* eraseNote_;
    QPushButton* cancel_;
    QPushButton* saveAndRemove_;
    QPushButton* erase_;
};

// The wipe as it runs: each part with its mark, and the running part's words.
class WipeProgress : public QWidget {
    Q_OBJECT
public:
    explicit WipeProgress(AppModel& model, QWidget* parent = nullptr);

private:
    void refresh();

    AppModel& model_;
    NightLabel* title_;
    NightLabel* sentence_;
    QVBoxLayout* rows_;
};

// What the wipe did, where the kept copy is, and what to do next.
class WipeReport : public QWidget {
    Q_OBJECT
public:
    WipeReport(AppModel& model, std::function<void(const std::filesystem::path&)> reveal,
               LinuxWipe::Report report, std::function<void()> close,
               std::function<void()> startVesk, QWidget* parent = nullptr);
    QPushButton* closeButton() const { return close_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* showCopyButton() const { return showCopy_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppModel& model_;
    LinuxWipe::Report report_;
    QPushButton* close_;
    QPushButton* next_;
    QPushButton* showCopy_ = nullptr;
};

// The wipe window's content: one page by the model's wipe phase, 560 wide, as tall as that page
// needs. Each showing starts again at the confirmation unless an operation runs.
class WipeView : public QWidget {
    Q_OBJECT
public:
    explicit WipeView(AppContext& context, QWidget* parent = nullptr);

    static constexpr int windowWidth = 560;
    QWidget* page() const { return page_; }
    // Closes this window, opens the setup window and starts the setup run after the wipe.
    void startVesk();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPhase();
    void fit();
    // The height the screen has for this view, its window's frame left out; none off screen.
    std::optional<int> roomOnScreen() const;

    // Kept free for the window's title bar until its real height is known.
    static constexpr int titleBarAllowance = 40;

    AppContext& context_;
    QVBoxLayout* column_;
    QWidget* page_ = nullptr;
    AppModel::WipePhase::Case shown_ = AppModel::WipePhase::Case::confirm;
};

// The red card at the end of the settings' General tab that opens the wipe window.
class RemoveSection : public QWidget {
    Q_OBJECT
public:
    RemoveSection(AppModel& model, WindowRouter& windows, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppModel& model_;
    QPushButton* button_;
};

} // namespace vesk
