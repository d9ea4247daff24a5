/* The probe library's functions, loaded on their first call. */
#if defined(__x86_64__) && defined(__ELF__)
#include "Platform/LazyLibraries.inc"

LAZY_LIBRARY probe, VEMORA_LAZY_PROBE
LAZY_FUNCTION probe, vemora_probe_mix
LAZY_FUNCTION probe, vemora_probe_sum
LAZY_FUNCTION probe, vemora_probe_triple
LAZY_FUNCTION probe, vemora_probe_twice
#endif

    .section .note.GNU-stack, "", @progbits
