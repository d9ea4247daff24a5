/*
 * Reads and writes one integer default, with 0 standing for both a stored 0 and no value.
 */
#include "App/settings.h"

#include "Platform/UserDefaults.h"

namespace {
constexpr const char *kKey = "kKeepScreenRatioKey";
}

long long settings::getKeepAspectValue() { return Platform::UserDefaults::standard().integerForKey(kKey); }

void settings::setKeepAspectValue(long long value) { Platform::UserDefaults::standard().setInteger(kKey, value); }

void settings::initKeepAspectValue()
{
    // A 0 chosen earlier is replaced too, so call this before any choice is made.
    if (getKeepAspectValue() == 0)
        setKeepAspectValue(1);
}
