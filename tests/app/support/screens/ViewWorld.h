#pragma once

#include "app/views/AppContext.h"
#include "app/views/AppEvents.h"
#include "app/views/Appearance.h"
#include "app/views/Defaults.h"
#include "app/views/Desktop.h"
#include "tests/app/support/ModelHarness.h"
#include "tests/app/support/screens/RecordingWindowRouter.h"

#include <QTemporaryDir>

#include <memory>

namespace vesk::test {

// Everything a view is built with, on fakes: a model in a temporary home (ModelWorld), user
// defaults in a temporary file, a recording window router, the app's events, a desktop over the
// model's URL opener and file revealer fakes, and an appearance.
class ViewWorld {
public:
    ViewWorld();

    ModelWorld models;
    QTemporaryDir folder;
    Defaults defaults;
    RecordingWindowRouter windows;
    AppEvents events;
    Desktop desktop;
    Appearance appearance;

    // Makes the model (letting its first look run) and the context over it.
    AppContext& make();
    AppContext& context() { return *context_; }

private:
    std::unique_ptr<AppContext> context_;
};

} // namespace vesk::test
