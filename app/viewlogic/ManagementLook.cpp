/*
 * Words two sentences of the Management tab and picks the kept copy it offers, working from the
 * arguments alone.
 */
#include "app/viewlogic/ManagementLook.h"

#include "core/setup/AppWords.h"

namespace vesk::ManagementLook {

QString supportText(const std::string& supportAddress) {
    return QStringLiteral("Sends a report of what Vesk for Mac saw, with no keys, passwords or "
                          "codes in it, to ") +
           QString::fromStdString(supportAddress) + QStringLiteral(".");
}

QString addressText(const std::optional<std::string>& relayAddress) {
    // Without a relay address the not-connected words take its place in the sentence. They are
    // passed with their length because a string view need not end in a null.
    const QString own = relayAddress ? QString::fromStdString(*relayAddress)
                                     : QString::fromUtf8(AppWords::notConnected.data(),
                                                         qsizetype(AppWords::notConnected.size()));
    return QStringLiteral("Only if you reach Vesk at an address of your own (such as "
                          "https://vesk.example.com). Vesk's own address is ") +
           own + QStringLiteral(".");
}

std::optional<KeptData::Copy> shownCopy(const std::vector<KeptData::Copy>& copies) {
    // back() on an empty vector is undefined, so this test must come first. The last element is
    // the oldest only while callers keep the newest-first order.
    if (copies.empty()) {
        return std::nullopt;
    }
    return copies.back();
}

} // namespace vesk::ManagementLook
