// Finding and loading the host's plugins (plugins.h).
#include "plugins.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace jwhost {

// Builds an ordered list of candidate paths, then opens the first one that exists. A file that
// exists but fails to load ends the search, so a broken plugin is reported rather than passed over
// for a later copy.
void *loadPlugin(const PluginPlace &place, std::string &why) {
    std::vector<std::string> candidates;
    if (const char *env = std::getenv(place.envVar); env && *env) {
        candidates.push_back(env);
    } else {
        Dl_info self{};
        // The address of this very function tells dladdr which program or library contains it.
        if (dladdr(reinterpret_cast<void *>(&loadPlugin), &self) && self.dli_fname) {
            std::error_code ec;
            std::filesystem::path here = std::filesystem::canonical(self.dli_fname, ec).parent_path();
            // If the path cannot be resolved, both places relative to it are skipped.
            if (!ec) {
                candidates.push_back((here / place.file).string());
                candidates.push_back((here / JW_BIN_TO_PLUGINS / place.file).lexically_normal().string());
            }
        }
        candidates.push_back(std::string(JW_INSTALLED_PLUGINS) + "/" + place.file);
        candidates.push_back(place.buildPath);
    }
    std::string tried;
    for (const std::string &path : candidates) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // RTLD_NOW makes unresolved functions fail here rather than at their first call.
        if (void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
        const char *err = dlerror();
        why = "cannot load " + path + " (" + (err ? err : "unknown error") + ")";
        return nullptr;
    }
    why = std::string(place.file) + " is not installed (no " + tried + ")";
    return nullptr;
}

}  // namespace jwhost
