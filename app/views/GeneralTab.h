#pragma once

#include "app/platform/LoginItem.h"
#include "core/host/HostCheck.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

class QPushButton;
class QVBoxLayout;

namespace vesk {

struct AppContext;
class AppModel;
class CheckLine;
class FileVaultChoiceView;
class NightLabel;
class RemoveSection;
class RoomEditor;
class SwitchRow;
class WalkthroughPanel;

// The settings' first tab: whether Vesk starts with the Mac and the app at login, debug details,
// the host checks that still need the person, the public address, the Claude plan, the FileVault
// choice, the Linux machine's size and the way to remove Vesk. It follows the model; its own
// state (the login item's status and problem, an Apply under way, the open check) starts afresh
// each time the tab is built.
class GeneralTab : public QWidget {
    Q_OBJECT
public:
    explicit GeneralTab(AppContext& context, QWidget* parent = nullptr);

    SwitchRow* startSwitch() const { return start_; }
    // The Login Items guide under the start switch, while it shows.
    WalkthroughPanel* loginItemsGuide() const { return loginGuide_; }
    SwitchRow* loginSwitch() const { return login_; }
    LoginItem::Status opensAtLogin() const { return opensAtLogin_; }
    // The sentence under the login switch; hidden when there is none.
    NightLabel* menuProblem() const { return menuProblem_; }

    // The checks card and its parts, while it shows.
    QWidget* checksCard() const { return checksCard_; }
    NightLabel* checksHeading() const { return checksHeading_; }
    QList<CheckLine*> checkLines() const { return checkLines_; }
    const std::optional<std::string>& openCheck() const { return openCheck_; }

    // The address title and card, and the plan card, while they show.
    QWidget* addressTitle() const { return addressTitle_; }
    QWidget* addressCard() const { return addressCard_; }
    QWidget* planCard() const { return planCard_; }

    FileVaultChoiceView* fileVault() const { return fileVault_; }
    RoomEditor* roomEditor() const { return room_; }
    QWidget* applyRow() const { return applyRow_; }
    QPushButton* applyButton() const { return apply_; }
    RemoveSection* removeSection() const { return remove_; }

private:
    void refresh();
    void refreshChecks();
    void refreshApply();
    void changeLogin(bool on);
    // Awaits the resize, then enables Apply again when the tab still exists.
    static QCoro::Task<> applyAndWait(AppModel& model, QPointer<GeneralTab> tab);

    AppContext& context_;
    LoginItem loginItem_;
    LoginItem::Status opensAtLogin_;
    bool applying_ = false;
    std::optional<std::string> openCheck_;

    SwitchRow* start_ = nullptr;
    QVBoxLayout* loginGuideSlot_ = nullptr;
    WalkthroughPanel* loginGuide_ = nullptr;
    SwitchRow* login_ = nullptr;
    NightLabel* menuProblem_ = nullptr;

    QWidget* checksSlot_ = nullptr;
    QWidget* checksCard_ = nullptr;
    NightLabel* checksHeading_ = nullptr;
    QList<CheckLine*> checkLines_;
    std::vector<CheckResult> shownChecks_;
    bool shownWithFacts_ = false;

    QWidget* addressTitle_ = nullptr;
    QWidget* addressCard_ = nullptr;
    QWidget* addressSlot_ = nullptr;
    QWidget* planSlot_ = nullptr;
    QWidget* planCard_ = nullptr;

    FileVaultChoiceView* fileVault_ = nullptr;
    RoomEditor* room_ = nullptr;
    QWidget* applyRow_ = nullptr;
    QPushButton* apply_ = nullptr;
    RemoveSection* remove_ = nullptr;
};

} // namespace vesk
