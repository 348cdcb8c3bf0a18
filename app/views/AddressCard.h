#pragma once

#include "app/model/AppModel.h"

#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;

namespace vesk {

struct AppContext;
struct DrawnName;
class Card;
class ChooseOwnName;
class NameWaitView;
class NightLabel;
class QRCode;
class SetupMessage;
class ShrinkingLabel;

// The install's public address: a card with the address, its QR code, "Copy" and "Email It to
// Me" (or, while the stack has none yet, a sentence that it is on its way; or, while a chosen
// name is made ready, that wait); under it the setup interface's message and, once the install
// has its born host name, the choice of an own name.
class AddressCard : public QWidget {
    Q_OBJECT
public:
    AddressCard(AppContext& context, QWidget* parent = nullptr);
    // The own-name choice drawn in a fixed state, when `drawn` is given.
    AddressCard(AppContext& context, const std::optional<DrawnName>& drawn,
                QWidget* parent = nullptr);
    ~AddressCard() override;

    enum class Shows { waiting, address, nameWait };
    Shows shows() const { return shows_; }

    ShrinkingLabel* address() const { return address_; }
    NightLabel* keepsWorking() const { return keepsWorking_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* emailButton() const { return email_; }
    NightLabel* sentTo() const { return sentTo_; }
    QRCode* code() const { return code_; }
    NightLabel* waitingLine() const { return waitingLine_; }
    // Present only while a chosen name is being made ready.
    NameWaitView* nameWait() const { return nameWait_; }
    SetupMessage* message() const { return message_; }
    // Present once the choice was offered; hidden while it is not.
    ChooseOwnName* chooseOwnName() const { return choose_; }

Q_SIGNALS:
    // The wait's phase may have moved on with the time alone.
    void waitTicked();

private:
    void refresh();
    void email();

    AppContext& context_;
    AppModel& model_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // What the own-name choice starts with.
    QString typed_;
    std::optional<AppModel::NameCheck> verdict_;
    bool copied_ = false;
    std::optional<QString> sentToAddress_;
    Shows shows_ = Shows::waiting;

    Card* card_;
    QWidget* addressRow_;
    ShrinkingLabel* address_;
    NightLabel* keepsWorking_;
    QPushButton* copy_;
    QPushButton* email_;
    NightLabel* sentTo_;
    QRCode* code_;
    QWidget* waitingRow_;
    NightLabel* waitingLine_;
    NameWaitView* nameWait_ = nullptr;
    SetupMessage* message_;
    ChooseOwnName* choose_ = nullptr;
};

} // namespace vesk
