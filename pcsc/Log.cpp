/*
 * Writes driver messages to standard error, prefixed with "ykifd" and the level. Debug messages
 * are written only when YKIFD_DEBUG is set.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace yk::pcsc::log {

namespace {

void write(const char* level, const char* format, std::va_list args) {
    // Formatting stops at 511 characters: a longer message is cut, not split.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "ykifd %s: %s\n", level, text);
}

}  // namespace

bool debugEnabled() {
    // Read once, on the first call, so setting the variable later has no effect.
    static const bool enabled = std::getenv("YKIFD_DEBUG") != nullptr;
    return enabled;
}

void error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write("error", format, args);
    va_end(args);
}

void info(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write("info", format, args);
    va_end(args);
}

void debug(const char* format, ...) {
    if (!debugEnabled()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    write("debug", format, args);
    va_end(args);
}

}  // namespace yk::pcsc::log
