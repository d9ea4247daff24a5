#pragma once
// Names of our threads as the kernel shows them (top -H, gdb, perf, crash
// reports). The kernel keeps 15 characters, so a queue's reverse-DNS label
// would become "com.vemora.Vemo" for every queue alike: each thread gets a
// short distinct form instead, "ve." and a word. Logs keep the full label.
//
// Thread rule: any thread; nameCurrentThread names the caller's thread.

#include <string>

namespace Platform {

// The longest name the kernel keeps.
constexpr std::size_t kMaxThreadNameLength = 15;

// The short form of a queue's label: the known labels have a fixed short
// name; any other label becomes "ve." and its last dot-separated part, cut to
// 15 characters. A label that is short already and has no dot is kept.
std::string kernelThreadName(const std::string &label);

// Names the calling thread by kernelThreadName(label).
void nameCurrentThread(const std::string &label);

} // namespace Platform
