// Entry point of the desktop program's tests: one QApplication for all of them, on Qt's
// offscreen platform unless the caller chose another (tests that need X start their own server).
#include <QApplication>
#include <gtest/gtest.h>

#include "core/Limits.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A fixed pixel cap: what the tests see never depends on the machine's memory.
    SetMaxPixels(uint64_t(1) << 28);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    // Leaks are looked for here, once every test has cleaned up and while Qt's painting threads
    // still run: at exit Qt's thread pool is torn down while its detached threads are still
    // ending, and each holds the last reference to its thread data a moment longer.
    __lsan_do_leak_check();
#endif
    return result;
}
