// The BlockFile routines over file descriptors and memory.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "paths.h"

namespace jwhost {

namespace {

constexpr uint64_t kMaxPosition = 0xFFFFFFFFu;  // positions are told in 32 bits

HostFile *self(BlockFile f) { return reinterpret_cast<HostFile *>(f); }

int32_t fileClose(BlockFile f) {
    HostFile *h = self(f);
    if (h->ownedByFilter) {
        delete h;
        return 0;
    }
    h->closed = true;
    return 0;
}

// Reads n bytes at offset pos with pread, retrying short reads; the bytes read, and
// false when a read failed (the bytes before the failure are counted).
bool preadFully(int fd, uint8_t *out, uint64_t n, uint64_t pos, uint64_t &done) {
    done = 0;
    while (done < n) {
        int64_t got = jwport::readAt(fd, out + done, static_cast<size_t>(n - done), pos + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;  // the file shrank under us
        done += static_cast<uint64_t>(got);
    }
    return true;
}

int32_t fileRead(BlockFile f, void *buf, uint32_t wanted, uint32_t *delivered) {
    HostFile *h = self(f);
    *delivered = 0;
    if (h->pos >= h->size || wanted == 0) return 0;
    uint64_t n = std::min<uint64_t>(wanted, h->size - h->pos);
    auto *out = static_cast<uint8_t *>(buf);
    if (h->fd < 0) {
        std::memcpy(out, h->mem.data() + h->pos, static_cast<size_t>(n));
        h->pos += n;
        *delivered = static_cast<uint32_t>(n);
        return 0;
    }
    bool ok = true;
    uint64_t done = 0;
    if (n > HostFile::kWindowSize) {
        ok = preadFully(h->fd, out, n, h->pos, done);  // larger than a window: straight in
    } else {
        int w = 0;
        while (w < HostFile::kWindows &&
               !(h->pos >= h->windows[w].start && h->pos + n <= h->windows[w].start + h->windows[w].length))
            ++w;
        if (w == HostFile::kWindows) {
            w = 0;
            for (int i = 1; i < HostFile::kWindows; ++i)
                if (h->windows[i].lastUse < h->windows[w].lastUse) w = i;
            // The window starts at the page below the read, so that a step back to a
            // header just before it still hits, unless the read then would not fit.
            uint64_t start = h->pos & ~uint64_t{4095};
            if (h->pos + n > start + HostFile::kWindowSize) start = h->pos;
            h->windowBytes.resize(size_t{HostFile::kWindows} * HostFile::kWindowSize);
            uint64_t len = std::min<uint64_t>(HostFile::kWindowSize, h->size - start);
            uint64_t got = 0;
            ok = preadFully(h->fd, h->windowBytes.data() + size_t(w) * HostFile::kWindowSize, len, start, got);
            // A failure past the bytes asked for is not this read's failure; a window
            // that failed is not kept, so that the next read reads again.
            if (!ok && got >= h->pos - start + n) ok = true;
            h->windows[w].start = start;
            h->windows[w].length = ok ? got : 0;
            uint64_t have = start + got > h->pos ? start + got - h->pos : 0;
            done = std::min(n, have);
        } else {
            done = n;
        }
        h->windows[w].lastUse = ++h->useClock;
        const uint8_t *bytes = h->windowBytes.data() + size_t(w) * HostFile::kWindowSize;
        if (done) std::memcpy(out, bytes + (h->pos - h->windows[w].start), static_cast<size_t>(done));
    }
    h->pos += done;
    *delivered = static_cast<uint32_t>(done);
    return ok ? 0 : -1;
}

int32_t fileSeek(BlockFile f, uint32_t origin, int32_t offset) {
    HostFile *h = self(f);
    int64_t base = origin == 0 ? 0
                 : origin == 1 ? static_cast<int64_t>(h->pos)
                 : origin == 2 ? static_cast<int64_t>(h->size)
                               : -1;
    if (base < 0) return -1;
    int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > kMaxPosition) return -1;
    h->pos = static_cast<uint64_t>(target);
    return 0;
}

int32_t fileTell(BlockFile f, uint32_t *pos) {
    HostFile *h = self(f);
    if (h->pos > kMaxPosition) return -1;
    *pos = static_cast<uint32_t>(h->pos);
    return 0;
}

bool hasSeparator(const char *name) {
    return std::strpbrk(name, "/\\:") != nullptr;
}

int32_t fileOpen(BlockFile *out, uint32_t kind, const void *what, uint32_t) {
    std::string path;
    if (kind == JW_OPEN_BY_NAME) {
        const char *name = static_cast<const char *>(what);
        if (!name || !*name) return -1;
        path = name;
    } else if (kind == JW_OPEN_RELATIVE) {
        const auto *req = static_cast<const BlockFileOpenRequest *>(what);
        if (!req || !req->relativeTo) return -1;
        const char *name = req->fileName;
        if (!std::memchr(name, 0, JW_OPEN_NAME_MAX)) return -1;  // not terminated
        // Only a plain base name may be opened beside the document.
        if (!*name || hasSeparator(name) || !std::strcmp(name, ".") || !std::strcmp(name, "..")) return -1;
        const HostFile *rel = self(req->relativeTo);
        if (rel->path.empty() || rel->path == "-") return -1;  // standard input has no folder
        std::string dir = rel->path;
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash == 0 ? 1 : slash);
        std::string found = findCaseInsensitive(dir, name);
        if (found.empty()) return -1;
        path = (dir == "/" ? "" : dir) + "/" + found;
    } else {
        return -1;
    }
    std::unique_ptr<HostFile> h = openHostFile(path == "-" ? "./-" : path);
    if (!h) return -1;
    h->ownedByFilter = true;
    *out = h.release()->handle();
    return 0;
}

bool asciiEqualNoCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

}  // namespace

HostFile::HostFile() {
    rtns = BlockFileObject{fileClose, fileRead, nullptr, fileSeek, fileTell, nullptr, fileOpen};
}

HostFile::~HostFile() {
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<HostFile> openHostFile(const std::string &path) {
    if (path == "-") {
#ifdef _WIN32
        _setmode(STDIN_FILENO, _O_BINARY);
#endif
        std::vector<uint8_t> bytes;
        unsigned char chunk[65536];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return nullptr;
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return memoryHostFile(std::move(bytes), "-");
    }
    // Without blocking: a FIFO with no writer, or a device, would hold the open for ever.
    int fd = jwport::openForReading(path);
    if (fd < 0) return nullptr;
#ifdef _WIN32
    struct _stat64 st {};
    int err = _fstat64(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
#else
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
#endif
    if (err) {
        ::close(fd);
        errno = err;
        return nullptr;
    }
#ifndef _WIN32
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    auto h = std::make_unique<HostFile>();
    h->fd = fd;
    h->size = static_cast<uint64_t>(st.st_size);
    h->path = path;
    return h;
}

std::unique_ptr<HostFile> memoryHostFile(std::vector<uint8_t> bytes, const std::string &name) {
    auto h = std::make_unique<HostFile>();
    h->mem = std::move(bytes);
    h->size = h->mem.size();
    h->path = name;
    return h;
}

std::string findCaseInsensitive(const std::string &dir, const std::string &base) {
    std::error_code ec;
    std::filesystem::directory_iterator it(jwport::pathOf(dir), ec), end;
    std::string found;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = jwport::utf8Of(it->path().filename());
        if (name == base) {
            found = name;
            break;
        }
        // Among several names that differ only in case, the first in sorted order.
        if (asciiEqualNoCase(name.c_str(), base.c_str()) && (found.empty() || name < found)) found = name;
    }
    return found;
}

}  // namespace jwhost
