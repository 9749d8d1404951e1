// Placeholders until the subsystem is written.
#include "io/io.h"
// Answers each reader, stream and host file call with a fixed result, ignoring the arguments and
// touching no state. Reads and seeks give -1, and both opens give their failure constants. These
// definitions share signatures with those in reader.cpp and rle.cpp, so one program can link only
// one set.
int32_t xbfilbuf(Proc *) { return -1; }
int32_t xbtell(Proc *) { return 0; }
int32_t xbseek(int32_t, int16_t, Proc *) { return -1; }
// Matches two missing bytes: 0xFF low and 0xFF high make 0xFFFF, which sign-extends to -1.
int32_t get_int(Proc *) { return -1; }
int32_t get_long(Proc *) { return -1; }
void rle_bind(RleStream *, RleSave *, uint8_t *, int16_t, Proc *) {}
void rle_open(RleStream *, uint32_t, uint32_t, Proc *) {}
int32_t xbdfilbuf(RleStream *, Proc *) { return -1; }
int32_t xbdtell(const RleStream *, Proc *) { return 0; }
int32_t xbdseek(int32_t, int16_t, RleStream *, Proc *) { return -1; }
int16_t fill_rle(RleStream *, Proc *) { return 0; }
int32_t skip_rle(int32_t, RleStream *, Proc *) { return -1; }
int32_t get_d_int(RleStream *, Proc *) { return -1; }
int32_t get_d_long(RleStream *, Proc *) { return -1; }
// The count behind the last pointer stays unwritten, so callers must preset it, as xbfilbuf in
// reader.cpp does.
extern "C" JW_EXPORT int32_t VwBlockRead(BlockFile, void *, uint16_t, uint16_t *) { return -1; }
extern "C" JW_EXPORT int32_t VwBlockSeek(BlockFile, int32_t, uint16_t) { return -1; }
extern "C" JW_EXPORT int32_t VwBlockTell(BlockFile) { return -1; }
extern "C" JW_EXPORT int32_t VwBlockClose(BlockFile) { return 0; }
extern "C" JW_EXPORT int32_t VwCharSeek(CharFile *, int32_t, int16_t) { return -1; }
extern "C" JW_EXPORT int32_t VwCharTell(CharFile *) { return 0; }
extern "C" JW_EXPORT int32_t vxfilbuf(CharFile *) { return -1; }
extern "C" JW_EXPORT BlockFile VwBlockOpen(BlockFile, const char *, uint16_t) { return VW_BLOCKFILE_FAILED; }
extern "C" JW_EXPORT CharFile *VwCharBlockOpen(CharFile *, const char *, uint16_t) { return VW_CHARFILE_FAILED; }
extern "C" JW_EXPORT int32_t VwCharBlockClose(CharFile *) { return 0; }
