#pragma once

#include "app/model/AppModel.h"

#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;

namespace vesk {

struct AppContext;
class AddressCard;

// The own-name choice in a fixed state: what the field holds and the answer shown for it.
struct DrawnName {
    QString typed;
    AppModel::NameCheck verdict;
};

// The setup page of the public address: title, lede, the address card and Continue, which
// records the address as seen and finishes setup. Continue waits only while a chosen name is
// still being made ready.
class AddressPage : public QWidget {
    Q_OBJECT
public:
    AddressPage(AppContext& context, std::optional<DrawnName> drawn = std::nullopt,
                QWidget* parent = nullptr);

    AddressCard* card() const { return card_; }
    QPushButton* continueButton() const { return continue_; }

private:
    void refresh();

    AppModel& model_;
    AddressCard* card_;
    QPushButton* continue_;
};

} // namespace vesk
