#pragma once
// The threads of this process that carry a kernel name (/proc/self/task/*/comm),
// by thread id. Qt-free.

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> threadsNamed(const std::string &name)
{
    std::vector<std::string> tids;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return tids;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            tids.emplace_back(entry->d_name);
    }
    closedir(dir);
    return tids;
}

} // namespace testsupport
