// Loading a shared library at run time and finding a name in it, on POSIX
// (dlopen) and on Windows (LoadLibraryW, the path given in UTF-8 so that
// names in any language load). Header-only: the test host and the reference
// host share it.
#ifndef JW_PORT_DYNLIB_H
#define JW_PORT_DYNLIB_H

#include <string>

#include "paths.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace jwport {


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
