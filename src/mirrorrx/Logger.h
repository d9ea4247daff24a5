// The mirror receiver's logger: numeric levels, one callback that receives each line.
#pragma once

namespace mirrorrx {

// Levels as the receiver numbers them; a line passes when its level is at most the logger's level.
enum : int {
    LOGGER_ERR = 3,
    LOGGER_WARNING = 4,
    LOGGER_INFO = 6,
    LOGGER_DEBUG = 7,
};

using logger_callback_t = void (*)(void *cls, int level, const char *msg);

struct logger;

// Made with level 4 and no callback; without a callback lines go to standard error.
logger *logger_init();
void logger_destroy(logger *log);
void logger_set_level(logger *log, int level);
void logger_set_callback(logger *log, logger_callback_t callback, void *cls);

// Callable from any thread. The callback runs on the caller's thread with no lock held.
void logger_log(logger *log, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

} // namespace mirrorrx
