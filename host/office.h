// Converting one document file straight into an office file, for programs that
// embed the converter (an import filter of an office suite, for example).
#ifndef JW_HOST_OFFICE_H
#define JW_HOST_OFFICE_H

#include <string>

#include "convert.h"
#include "encoding.h"
#include "loader.h"

namespace jwhost {

// Converts the document at inPath into an ODT file at odtPath, which is written
// whole or not at all (an existing file is replaced). The reason of a failure
// names no file.
ConvertResult convertToOdt(const Module &module, const std::string &inPath, const std::string &odtPath,
                           const CodePage &cp);

}  // namespace jwhost

#endif
