// What the inventory asks of libcrypto and libmagic, in a plugin of its own
// (libjwidentify.so, identify.cpp) so that no start of jwconvert or the Python
// package loads them unless an inventory is made.
#ifndef JW_HOST_INVENTORY_IDENTIFY_H
#define JW_HOST_INVENTORY_IDENTIFY_H

#include <cstddef>

extern "C" {
// Writes the SHA-256 of n bytes at data into out; 0, or -1 when it cannot.
typedef int (*JwSha256Rtn)(const void *data, size_t n, unsigned char out[32]);
// What the n bytes at data are, in libmagic's words, into out (NUL-terminated, at most
// size bytes); 0, or -1 without libmagic's database.
typedef int (*JwWhatIsRtn)(const void *data, size_t n, char *out, size_t size);
}

#define JW_IDENTIFY_SHA256 "jwIdentifySha256"
#define JW_IDENTIFY_WHAT "jwIdentifyWhat"

#endif
