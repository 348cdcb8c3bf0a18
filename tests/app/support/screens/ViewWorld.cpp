/*
 * Ties a view's fakes together; make() has to run before context(), which dereferences a pointer
 * that stays empty until then.
 */
#include "tests/app/support/screens/ViewWorld.h"

namespace vesk::test {

ViewWorld::ViewWorld()
    : defaults(folder.filePath(QStringLiteral("defaults.conf"))),
      desktop(*models.urlOpener, *models.fileRevealer) {}

AppContext& ViewWorld::make() {
    AppModel& model = models.make();
    context_ = std::make_unique<AppContext>(AppContext{model, defaults, windows, events, desktop, appearance});
    return *context_;
}

} // namespace vesk::test
