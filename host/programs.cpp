// Programs a format runs, found in PATH.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "formats.h"

namespace jwhost {

// Returns the first PATH entry joined with program that access() finds executable, or an empty
// string when none is.
std::string findProgram(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With <=, a trailing colon still yields one last empty entry, taken as the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace jwhost
