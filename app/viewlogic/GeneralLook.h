#pragma once

#include "core/host/BootItem.h"
#include "core/host/HostCheck.h"
#include "core/host/RoomForVesk.h"
#include "core/setup/NativeSetup.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What the settings' General tab shows, from the model's values.
namespace GeneralLook {

// The "Vesk starts with the Mac" switch is on only while the start-at-boot item is on.
bool startsWithMac(BootItem::State item);
// The Login Items guide under that switch: when the item is switched off there and the Mac's
// facts are known (the guide's steps depend on the macOS version).
bool loginItemsGuide(BootItem::State item, bool factsKnown);

// The host checks that still need the person, in their order: warn or stop, leaving out FileVault,
// which has its own card.
std::vector<CheckResult> needsThePerson(const std::vector<CheckResult>& checks);
// "Your Mac needs one thing from you", or "Your Mac needs N things from you".
std::string checksHeading(std::size_t count);
// The check whose guide is open after the person folds or unfolds `pressed`: one at a time.
std::optional<std::string> toggled(const std::optional<std::string>& open,
                                   const std::string& pressed);

// The public address section: for a connected setup only.
bool showsAddress(const std::optional<SetupState>& setup);
// The plan card: once the stack's own setup is done.
bool showsPlan(const std::optional<SetupState>& setup);

// The row that applies a new machine size: only once a size is stored (a Linux machine was made)
// and the planned size differs from it.
bool showsApply(const std::optional<MachineSize>& stored, const MachineSize& planned);
// Apply is pressable unless a resize runs from here or any operation is busy.
bool applyEnabled(bool applying, bool busy);

inline constexpr const char* applyNote = "Takes effect when Vesk restarts, in about 2 minutes.";

// The sentence under the login switch after the person moved it: the system's refusal, or, when
// the system waits for the person's approval after turning it on, the Login Items steps as one
// paragraph (only when the facts are known); absent when there is nothing to say.
std::optional<std::string> loginProblem(bool turnedOn, const std::optional<std::string>& refusal,
                                        bool awaitsApproval, std::optional<int> macOSMajor);

inline constexpr const char* loginRefused = "macOS did not change it: ";

} // namespace GeneralLook

} // namespace vesk
