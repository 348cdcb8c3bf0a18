#ifdef VESK_APP_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <gtest/gtest.h>

// The app's tests run headless: a Qt application object must exist before any test makes a
// QObject or spins the event loop (a widget program's tests need the full one).
int main(int argc, char** argv) {
#ifdef VESK_APP_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
