#pragma once

#include "core/host/RoomForVesk.h"

#include <QWidget>

#include <array>

class QAbstractButton;

namespace vesk {

class AppModel;
class ChoiceCard;
class NightLabel;
class RoomSlider;

// How much of this computer Vesk's Linux machine may take: what the computer is used for, the
// memory, processor and storage sliders within the plan's ranges, what the chosen size means,
// and the way back to the recommendation once the person has moved a slider. The size lives in
// the model; the editor only remembers whether a slider moved since the last kind or
// recommendation was picked.
class RoomEditor : public QWidget {
    Q_OBJECT
public:
    RoomEditor(AppModel& model, bool compact, QWidget* parent = nullptr);

    bool moved() const { return moved_; }
    NightLabel* heading() const { return heading_; }
    const std::array<ChoiceCard*, 3>& kindCards() const { return kinds_; }
    RoomSlider* memory() const { return memory_; }
    RoomSlider* processors() const { return processors_; }
    RoomSlider* storage() const { return storage_; }
    QWidget* memoryTight() const { return tight_; }
    NightLabel* whatHappens() const { return whatHappens_; }
    QAbstractButton* useRecommended() const { return useRecommended_; }

private:
    void refresh();
    void slid();

    AppModel& model_;
    bool moved_ = false;
    NightLabel* heading_;
    std::array<ChoiceCard*, 3> kinds_{};
    RoomSlider* memory_;
    QWidget* tight_;
    NightLabel* tightWords_;
    RoomSlider* processors_;
    RoomSlider* storage_;
    NightLabel* whatHappens_;
    QAbstractButton* useRecommended_;
};

} // namespace vesk
