// Test entry point: a QApplication on the offscreen platform, so socket,
// timer and widget tests all run on a machine without a display.
#include <gtest/gtest.h>

#include <QApplication>

#ifdef CVN_SANITIZE
#include <cstdio>
#include <cstdlib>

// Read by the sanitizer runtimes when they start; ASAN_OPTIONS and
// UBSAN_OPTIONS in the environment override single entries. Every finding
// stops the test (vptr checks are built recoverable, see CMakeLists.txt).
extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

// The UndefinedBehaviorSanitizer runtime starts at its first report and
// reads UBSAN_OPTIONS from /proc/self/environ, which a test that has used up
// every descriptor cannot open: the environment's entries are repeated here,
// read the way that needs no descriptor.
extern "C" const char* __ubsan_default_options() {
    static char options[1024];
    const char* environment = std::getenv("UBSAN_OPTIONS");
    std::snprintf(options, sizeof options, "halt_on_error=1:print_stacktrace=1:%s", environment ? environment : "");
    return options;
}
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
