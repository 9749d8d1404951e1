// -e auto for a document: its first characters read through the filter, and the
// code page guessCodePage chooses for them. Also the code pages built once per
// process, so that each document's choice costs no new iconv table.
#ifndef JW_HOST_CODEPAGES_SAMPLE_H
#define JW_HOST_CODEPAGES_SAMPLE_H

#include <cstddef>
#include <string>

#include "encoding.h"
#include "files.h"
#include "guess.h"
#include "loader.h"

namespace jwhost {

// What -e takes for "choose per document".
inline constexpr const char *kAutoEncoding = "auto";
// True for a name that asks for the choice (auto, in any case).
bool isAutoEncoding(const std::string &name);

// Characters of a document the choice looks at: enough for a sure choice, few enough
// that it costs a small part of a conversion.
inline constexpr size_t kSampleChars = 16 * 1024;

// The document's first characters (at most limit, ending at a paragraph's end) as the
// filter reads them: the bytes of its characters, with a space for each break and
// special character; empty when the filter cannot read it.
std::string sampleDocumentText(const Module &module, HostFile &file, size_t limit = kSampleChars);

// The code page of the document in file (read from its start again afterwards).
CodePageGuess inferDocumentCodePage(const Module &module, HostFile &file);

// The code page named name, built once for the process and kept (thread-safe); throws
// EncodingError as CodePage does.
const CodePage &sharedCodePage(const std::string &name);

}  // namespace jwhost

#endif
