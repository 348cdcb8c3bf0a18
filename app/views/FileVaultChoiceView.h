#pragma once

#include "app/viewlogic/FileVaultLook.h"

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace vesk {

class AppModel;
class ChoiceCard;
class Desktop;
class WalkthroughPanel;

// The person's choice of what happens after a power cut: FileVault on (the Mac waits for its
// password) or off (Vesk comes back by itself), and the guide to change FileVault while the Mac
// does not match the choice. It follows the model and keeps nothing of its own.
class FileVaultChoiceView : public QWidget {
    Q_OBJECT
public:
    FileVaultChoiceView(AppModel& model, Desktop& desktop, QWidget* parent = nullptr);

    // The identity of the guide, which windows scroll to when the choice changes.
    static constexpr const char* guideIdentity = "filevault-walkthrough";

    const FileVaultLook& look() const { return look_; }
    QList<ChoiceCard*> cards() const { return cards_; }
    WalkthroughPanel* guide() const { return guide_; }

private:
    void refresh();

    AppModel& model_;
    Desktop& desktop_;
    FileVaultLook look_;
    bool built_ = false;
    QHBoxLayout* cardRow_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QList<ChoiceCard*> cards_;
    WalkthroughPanel* guide_ = nullptr;
};

} // namespace vesk
