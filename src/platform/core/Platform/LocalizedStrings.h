/*
 * Pairs of null-terminated UTF-8 strings from which the lookup hash is built.
 */
#pragma once
#include <span>

struct LocalizedEntry {
    const char *key;
    const char *text;
};

std::span<const LocalizedEntry> localizedEntries();
