#ifdef VESK_APP_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The app's tests run headless: a Qt application object must exist before any test makes a
// QObject or spins the event loop (a widget program's tests need the full one).
int main(int argc, char** argv) {
#ifdef VESK_APP_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    // The model's update check and first release ask the release service: in tests it is a port
    // on this machine where nothing listens, unless a test serves one of its own.
    const std::string offline =
        "http://127.0.0.1:" + std::to_string(vesk::test::LoopbackServer::closedPort());
    ::setenv("VESK_RELEASE_SERVICE", offline.c_str(), 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
