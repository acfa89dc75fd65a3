#pragma once
// The driver's messages go to standard error, which pcscd run in the
// foreground shows (and systemd's journal keeps). Errors and reader
// connections are always written; the rest when YKIFD_DEBUG is set.
namespace yk::pcsc::log {

bool debugEnabled();
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace yk::pcsc::log
