// jwconvert --info: what each document holds, read from its blocks, and
// whether the filter reads it.
#ifndef JW_CLI_INFO_H
#define JW_CLI_INFO_H

#include <string>
#include <vector>

#include "encoding.h"

namespace jwcli {

// Describes each input on standard output, its text read in cp or, when cp is null, in
// the code page chosen for it; the exit status (0 all described, 1 some failed). names,
// when given, has what to call each input (an archive's member by ARCHIVE/MEMBER, not
// the place it is unpacked to).
int runInfo(const std::vector<std::string> &inputs, const jwhost::CodePage *cp, const std::string &modulePath,
            bool salvage = false, const std::vector<std::string> *names = nullptr);

}  // namespace jwcli

#endif
