#pragma once

#include "core/data/KeptData.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// What the Management tab shows.
namespace vesk::ManagementLook {

// "Sends a report ... to <address>."
QString supportText(const std::string& supportAddress);
// What an own address is for, with an example and Vesk's own address (or that it is not
// connected).
QString addressText(const std::optional<std::string>& relayAddress);
// The one kept copy the tab offers: the oldest. The copies come newest first.
std::optional<KeptData::Copy> shownCopy(const std::vector<KeptData::Copy>& copies);

} // namespace vesk::ManagementLook
