// The inventory's plugin (identify.h): SHA-256 by OpenSSL's libcrypto, and what a
// file is by libmagic, linked as usual.
#include "identify.h"

#include <magic.h>
#include <openssl/evp.h>

#include <cstring>
#include <mutex>

// Gives the inventory two C functions, exported under unmangled names so that dlsym finds them;
// each fills out and returns 0, or returns -1.
#define JW_IDENTIFY_EXPORT extern "C" __attribute__((visibility("default")))

JW_IDENTIFY_EXPORT int jwIdentifySha256(const void *data, size_t n, unsigned char out[32]) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr) != 1 || len != 32) return -1;
    std::memcpy(out, md, 32);
    return 0;
}

JW_IDENTIFY_EXPORT int jwIdentifyWhat(const void *data, size_t n, char *out, size_t size) {
    static std::mutex mu;
    // The cookie is shared and owns the text magic_buffer returns, so the lock must last until
    // that text is copied.
    std::lock_guard<std::mutex> lock(mu);
    static magic_t cookie = [] {
        magic_t m = magic_open(MAGIC_NONE);
        if (m && magic_load(m, nullptr) != 0) {
            magic_close(m);
            m = nullptr;
        }
        return m;
    }();
    // A failed load leaves the cookie null for good. Size 0 would make size - 1 wrap around.
    if (!cookie || size == 0) return -1;
    const char *d = magic_buffer(cookie, data, n);
    if (!d) return -1;
    std::strncpy(out, d, size - 1);
    out[size - 1] = '\0';
    return 0;
}
