// Loading a shared library at run time and finding a name in it, on POSIX
// (dlopen) and on Windows (LoadLibraryW, the path given in UTF-8 so that
// names in any language load). Header-only: the test host, the reference host
// and the benchmarks share it.
#ifndef JW_PORT_DYNLIB_H
#define JW_PORT_DYNLIB_H

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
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

// Opens the library at path; nullptr with *error set when it cannot be loaded.
inline void *openLibrary(const std::string &path, std::string *error) {
#ifdef _WIN32
    HMODULE h = LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h && error) *error = errorText(GetLastError());
    return reinterpret_cast<void *>(h);
#else
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char *e = dlerror();
        *error = e ? e : "cannot be loaded";
    }
    return h;
#endif
}

// The address of name in the library, or nullptr.
inline void *findSymbol(void *lib, const char *name) {
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
#else
    return dlsym(lib, name);
#endif
}

// The base address of the loaded library or program that holds address, or nullptr.
inline const void *moduleBase(const void *address) {
#ifdef _WIN32
    HMODULE h = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &h))
        return nullptr;
    return reinterpret_cast<const void *>(h);
#else
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
#endif
}

inline void closeLibrary(void *lib) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(lib));
#else
    dlclose(lib);
#endif
}

}  // namespace jwport

#endif
