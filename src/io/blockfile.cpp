// The wrappers over the host's file routines. They keep no state and turn
// the routines' results into 0 for success and -1 for failure; a null file fails.
#include "io/io.h"

extern "C" JW_EXPORT int32_t VwBlockRead(BlockFile file, void *buf, uint16_t size, uint16_t *count) {
    if (!file || !count) return -1;
    uint32_t delivered = 0;
    int32_t result = file->read(file, buf, size, &delivered);
    // A host that reports more than it was asked for delivered at most size bytes.
    if (delivered > size) delivered = size;
    *count = static_cast<uint16_t>(delivered);
    return result == 0 ? 0 : -1;
}

extern "C" JW_EXPORT int32_t VwBlockSeek(BlockFile file, int32_t offset, uint16_t origin) {
    if (!file) return -1;
    // The routine takes the origin before the offset.
    return file->seek(file, origin, offset) == 0 ? 0 : -1;
}

extern "C" JW_EXPORT int32_t VwBlockTell(BlockFile file) {
    if (!file) return -1;
    uint32_t pos = 0;
    if (file->tell(file, &pos) != 0) return -1;
    return static_cast<int32_t>(pos);  // a position of all ones reads as the failure value
}

extern "C" JW_EXPORT int32_t VwBlockClose(BlockFile file) {
    if (!file) return -1;
    file->close(file);  // what close reports is of no use to any caller
    return 0;
}
