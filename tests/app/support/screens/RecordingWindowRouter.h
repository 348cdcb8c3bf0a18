#pragma once

#include "app/views/WindowRouter.h"

#include <QStringList>

namespace vesk {

// A window router for view tests: it records what views asked for, in order, as "open setup",
// "close wipe" and "activate".
class RecordingWindowRouter final : public WindowRouter {
public:
    void open(const QString& id) override { calls << QStringLiteral("open ") + id; }
    void close(const QString& id) override { calls << QStringLiteral("close ") + id; }
    void activate() override { calls << QStringLiteral("activate"); }

    QStringList calls;
};

} // namespace vesk
