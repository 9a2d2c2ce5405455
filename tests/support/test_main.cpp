// Test entry point: a QApplication on the offscreen platform, so socket,
// timer and widget tests all run on a machine without a display.
#include <gtest/gtest.h>

#include <QApplication>

#ifdef CVN_SANITIZE
#include <unistd.h>

#include <cstddef>

// Read by the sanitizer runtimes when they start; ASAN_OPTIONS and
// UBSAN_OPTIONS in the environment override single entries. Every finding
// stops the test (vptr checks are built recoverable, see CMakeLists.txt).
extern "C" const char* __asan_default_options() {
    return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

// The UndefinedBehaviorSanitizer runtime starts at its first report and
// reads UBSAN_OPTIONS from /proc/self/environ, which a test that has used up
// every descriptor cannot open: the environment's entries are repeated here,
// read the way that needs no descriptor. Clang's runtimes ask for these
// options while they start, before any library call they intercept works
// and before AddressSanitizer's shadow memory is there: the text is put
// together by hand, in code the sanitizers leave alone.
extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __ubsan_default_options() {
    static char options[1024];
    static const char kFixed[] = "halt_on_error=1:print_stacktrace=1:";
    static const char kName[] = "UBSAN_OPTIONS=";
    std::size_t n = 0;
    for (const char* c = kFixed; *c; ++c) options[n++] = *c;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* e = *entry;
        std::size_t i = 0;
        while (kName[i] && e[i] == kName[i]) ++i;
        if (kName[i]) continue;
        for (const char* c = e + i; *c && n + 1 < sizeof options; ++c) options[n++] = *c;
        break;
    }
    options[n] = '\0';
    return options;
}
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
