// Paths and files as text in UTF-8 on every system: on POSIX a path is its
// bytes as they are; on Windows it goes through UTF-16 and the wide forms of
// the API, so that names in any language work. Header-only.
#ifndef JW_PORT_PATHS_H
#define JW_PORT_PATHS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jwport {

#ifdef _WIN32
// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
inline std::wstring widen(const std::string &s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// UTF-16 to UTF-8.
inline std::string narrow(const wchar_t *w, size_t n) {
    if (!n) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), s.data(), bytes, nullptr, nullptr);
    return s;
}

// The system's text for an error code, in UTF-8, without the closing line break.
inline std::string errorText(unsigned long code) {
    wchar_t *buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::string s = n ? narrow(buf, n) : "error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}
#endif

// A path from text in UTF-8, and the UTF-8 text of a path: on POSIX the bytes
// as they are, on Windows through UTF-16.
inline std::filesystem::path pathOf(const std::string &utf8) {
#ifdef _WIN32
    return std::filesystem::path(widen(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

inline std::string utf8Of(const std::filesystem::path &p) {
#ifdef _WIN32
    const std::wstring &w = p.native();
    return narrow(w.data(), w.size());
#else
    return p.native();
#endif
}

// The running program's own file, or an empty path.
inline std::filesystem::path programPath() {
#ifdef _WIN32
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
        buf.resize(buf.size() * 2);
    }
#else
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
#endif
}

// What stat tells of a path (following links): its mode bits and its identity
// (device and inode, on Windows the volume and file index), or false when it
// cannot be told.
struct FileFacts {
    unsigned mode = 0;
    uint64_t device = 0, inode = 0;
    int64_t mtimeNs = 0;  // last change of the contents, in nanoseconds since an epoch
};

inline bool statPath(const std::string &path, FileFacts &facts) {
#ifdef _WIN32
    struct _stat64 st {};
    if (_wstat64(widen(path).c_str(), &st) != 0) return false;
    facts.mode = st.st_mode;
    facts.device = facts.inode = 0;
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info)) {
            facts.device = info.dwVolumeSerialNumber;
            facts.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
            const uint64_t ticks = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
            facts.mtimeNs = static_cast<int64_t>(ticks) * 100;
        }
        CloseHandle(h);
    }
    return true;
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    facts.mode = st.st_mode;
    facts.device = static_cast<uint64_t>(st.st_dev);
    facts.inode = static_cast<uint64_t>(st.st_ino);
    facts.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
#endif
}

// A new folder of its own under the system's temporary folder, named prefix and
// letters; empty when none can be made.
inline std::string makeTempDir(const std::string &prefix) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t tail[32];
        swprintf(tail, 32, L"-%08lx%04x", static_cast<unsigned long>(GetCurrentProcessId()),
                 (GetTickCount() + attempt * 7919u) & 0xFFFFu);
        std::filesystem::path dir = base / (widen(prefix) + tail);
        if (CreateDirectoryW(dir.c_str(), nullptr)) return utf8Of(dir);
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
#else
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
#endif
}

// Removes the folder at path with everything in it. A program killed a moment ago
// (LibreOffice at a time limit or a stop) may still be ending in it, and what it writes
// as the folder goes keeps the folder there: removal is tried again for a while.
inline void removeTree(const std::string &path) {
    for (int tries = 0; tries < 50; ++tries) {
        std::error_code ec;
        std::filesystem::remove_all(pathOf(path), ec);
        if (!ec || !std::filesystem::exists(pathOf(path), ec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// fopen with a UTF-8 name.
inline std::FILE *openFile(const std::string &path, const char *mode) {
#ifdef _WIN32
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Opens a file for reading in binary, not inherited by child processes; -1 with errno set.
inline int openForReading(const std::string &path) {
#ifdef _WIN32
    return _wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
}

// Reads up to n bytes at offset pos (pread; on Windows a seek and a read, the
// descriptor being one thread's); the bytes read, or -1.
inline int64_t readAt(int fd, void *buf, size_t n, uint64_t pos) {
#ifdef _WIN32
    if (_lseeki64(fd, static_cast<int64_t>(pos), SEEK_SET) < 0) return -1;
    return _read(fd, buf, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
#else
    return ::pread(fd, buf, n, static_cast<off_t>(pos));
#endif
}

}  // namespace jwport

#endif
