#pragma once
// Milliseconds since this process was started (from the kernel's record of
// the start time), for the launch figures in the log.

namespace Platform {
double millisecondsSinceProcessStart();
// Remembers when main() was reached; -1 until noted.
void noteMainReached();
double mainReachedAt();
// The wall clock (milliseconds since 1970, to the microsecond) when main()
// was reached, for launchers that time the exec themselves; -1 until noted.
double mainReachedEpochMs();
} // namespace Platform
