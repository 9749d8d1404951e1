// The file header as the desktop sees it: where the filter looks for the first
// block of each format version, taken from the filter's format header, and the
// files that carry these facts to file(1), shared-mime-info and the
// LibreOffice type detection. They are generated at build time, so none of
// them states a number of the format by hand.
#ifndef JW_DESKTOP_FACTS_H
#define JW_DESKTOP_FACTS_H

#include <cstdint>
#include <ostream>
#include <vector>

namespace jwdesktop {

// Where one format version's first block header lies. -1 marks a field the
// version does not have.
struct HeaderLayout {
    int version;
    int32_t blockAt;        // without an extension area (version 0: always)
    int32_t extFlagAt;      // 16-bit: an extension area follows when not 0
    int32_t extBlockAt;     // with an extension area of fixed size (version 1)
    int32_t extLengthAt;    // with a sized extension area: its signed 16-bit length
    int32_t extSearchFrom;  // with a sized extension area: the search for the block starts at extLength + this
};

// Bytes past extSearchFrom that the desktop searches for the first block header.
// The filter searches to the end of the file; the writer puts at most 65535
// bytes of filler there, and the desktop's readers look no further than this.
constexpr int32_t kSearchRange = 1 << 17;

// One layout per version, 0 to the highest the filter reads.
std::vector<HeaderLayout> headerLayouts();
// The type name every document reports, as the filter names the three formats.
const char *formatNames();

void writeMagic(std::ostream &out);        // a file(1) magic source (jwfilter.magic)
void writeMimeInfo(std::ostream &out);     // a shared-mime-info package (jwfilter.xml)
void writePython(std::ostream &out);       // the facts as a Python module (jwformat.py)

}  // namespace jwdesktop

#endif
