#pragma once
// Memory figures of a process as the kernel keeps them in /proc/<pid>/status,
// for the benchmarks' printed figures.

#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// The value of a "Key:   123 kB" line ("VmRSS:", "VmHWM:") in kB, or -1 when
// the process or the line is gone.
inline long procStatusKb(const char *key, pid_t pid = ::getpid())
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

} // namespace bench
