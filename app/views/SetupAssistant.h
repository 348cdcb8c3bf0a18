#pragma once

#include "app/viewlogic/AssistantPage.h"
#include "core/setup/FileVaultChoice.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

class QScrollArea;
class QVBoxLayout;

namespace vesk {

class AppModel;
class NightScene;
class StepDots;
struct AppContext;

// The root view of the "setup" window: the night scene with the step dots, and under it, in a
// scrolling column, the page the model's state and the person's navigation choose. It starts the
// install when the person leaves the room page, finishes the stack's setup once its step turns
// "ready", and keeps the checks, the start-at-boot item and the stack's setup fresh while the
// window is open.
class SetupAssistant : public QWidget {
    Q_OBJECT
public:
    explicit SetupAssistant(AppContext& context, QWidget* parent = nullptr);

    // The page shown now, and the page the person navigated to.
    AssistantPage page() const { return page_; }
    AssistantPage chosen() const { return chosen_; }
    QWidget* pageWidget() const { return pageWidget_; }
    NightScene* scene() const { return scene_; }
    StepDots* dots() const { return dots_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // Scrolls the view with this identity (its object name) into sight, its bottom edge at the
    // bottom of the column; false when no view has it.
    bool scrollTo(const QString& identity);

    QSize sizeHint() const override;

    static constexpr int windowWidth = 720;
    static constexpr int windowMinimumHeight = 600;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void choose(AssistantPage page);
    void start();
    void setupChanged();
    void desiredChanged();
    void placeDots();
    static QCoro::Task<> appear(QPointer<SetupAssistant> assistant, AppModel& model);
    static QCoro::Task<> becameActive(AppModel& model);

    AppContext& context_;
    AppModel& model_;
    AssistantPage chosen_ = AssistantPage::welcome;
    AssistantPage page_ = AssistantPage::welcome;
    bool appeared_ = false;
    std::optional<std::string> setupStep_;
    std::optional<FileVaultChoice> fileVault_;

    NightScene* scene_;
    StepDots* dots_;
    QScrollArea* scroll_;
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    QWidget* pageWidget_ = nullptr;
};

} // namespace vesk
