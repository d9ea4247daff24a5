// Holds the precompiled header that the Qt-free tests reuse; no code of its own.
