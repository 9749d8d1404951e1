// The character reader over a CharFile's 2048-byte buffer, and secondary
// files opened beside an open file. These call the host's routines directly; a
// null CharFile or BlockFile gives the failure result.
#include <cstring>

#include "io/io.h"

namespace {

constexpr uint32_t OPEN_LAST_WORD = 1;  // the last argument of every open call

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The part of name after its last separator. The first character is never
// taken as a separator, so "/NAME" stays whole; "dir/" gives "".
const char *base_name(const char *name) {
    const char *cursor = name + std::strlen(name);
    while (cursor != name && !is_separator(*cursor)) --cursor;
    if (cursor != name) ++cursor;
    return cursor;
}

}  // namespace

extern "C" JW_EXPORT int32_t VwCharTell(CharFile *file) {
    if (!file) return -1;
    return static_cast<int32_t>(file->charPos + file->charCount - static_cast<uint32_t>(static_cast<int32_t>(file->charLeft)));
}

extern "C" JW_EXPORT int32_t VwCharSeek(CharFile *file, int32_t offset, int16_t origin) {
    if (!file || !file->blockFile) return -1;
    BlockFile bf = file->blockFile;
    uint32_t target = static_cast<uint32_t>(offset);
    if (origin == ORIGIN_CURRENT) {
        target += static_cast<uint32_t>(VwCharTell(file));
    } else if (origin == ORIGIN_END) {
        if (bf->seek(bf, uint32_t{ORIGIN_END}, offset) != 0) return -1;
        if (bf->tell(bf, &target) != 0) return -1;
    }
    if (target >= file->charPos && target - file->charPos < file->charCount) {
        file->charLeft = static_cast<int16_t>(file->charCount - (target - file->charPos));
        file->charPtr = file->charBuf + (target - file->charPos);
        return 0;
    }
    file->charCount = 0;
    file->charLeft = 0;
    int32_t result = bf->seek(bf, uint32_t{ORIGIN_START}, static_cast<int32_t>(target));
    file->charPos = target;  // a failed seek is tried again by the next refill
    return result == 0 ? 0 : -1;
}

extern "C" JW_EXPORT int32_t vxfilbuf(CharFile *file) {
    if (!file || !file->blockFile) return -1;
    BlockFile bf = file->blockFile;
    file->charPos += file->charCount;
    uint32_t hostPos = 0;
    // When tell fails the host's position is unknown: seek anyway.
    if (bf->tell(bf, &hostPos) != 0 || hostPos != file->charPos)
        bf->seek(bf, uint32_t{ORIGIN_START}, static_cast<int32_t>(file->charPos));
    if (bf->read(bf, file->charBuf, JW_CHARBUF_SIZE, &file->charCount) != 0) file->charCount = 0;
    // A host that reports more than it was asked for delivered at most a buffer.
    if (file->charCount > JW_CHARBUF_SIZE) file->charCount = JW_CHARBUF_SIZE;
    if (file->charCount == 0) {
        // Exhausted: charLeft rests at -1 (VwCharTell one past the end) and
        // every further read tries the refill again at the same offset.
        file->charLeft = -1;
        return -1;
    }
    file->charLeft = static_cast<int16_t>(file->charCount - 1);
    file->charPtr = file->charBuf + 1;
    return file->charBuf[0];
}

extern "C" JW_EXPORT BlockFile VwBlockOpen(BlockFile file, const char *name, uint16_t) {
    if (!file || name == nullptr || name[0] == '\0') return VW_BLOCKFILE_FAILED;
    BlockFile opened = VW_BLOCKFILE_FAILED;
    if (file->open(&opened, JW_OPEN_BY_NAME, name, OPEN_LAST_WORD) == 0) return opened;

    const char *base = base_name(name);
    size_t length = std::strlen(base);
    // A base name that does not fit the request is refused rather than cut.
    if (length >= JW_OPEN_NAME_MAX) return VW_BLOCKFILE_FAILED;
    BlockFileOpenRequest request{};
    request.relativeTo = file;
    std::memcpy(request.fileName, base, length + 1);
    opened = VW_BLOCKFILE_FAILED;
    if (file->open(&opened, JW_OPEN_RELATIVE, &request, OPEN_LAST_WORD) == 0) return opened;
    return VW_BLOCKFILE_FAILED;
}

extern "C" JW_EXPORT CharFile *VwCharBlockOpen(CharFile *file, const char *name, uint16_t value) {
    if (!file) return VW_CHARFILE_FAILED;
    BlockFile opened = VwBlockOpen(file->blockFile, name, value);
    if (opened == VW_BLOCKFILE_FAILED) return VW_CHARFILE_FAILED;
    CharFile *wrapped = VwBlockToChar(opened);
    if (wrapped == nullptr) {
        VwBlockClose(opened);  // nobody else holds the new file
        return VW_CHARFILE_FAILED;
    }
    return wrapped;
}

extern "C" JW_EXPORT int32_t VwCharBlockClose(CharFile *file) {
    if (!file) return -1;
    VwBlockClose(VwCharToBlock(file));
    return 0;
}
