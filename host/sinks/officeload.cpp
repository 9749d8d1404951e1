// The office formats' sinks, from the office plugin: one dlopen when the first
// is asked for, kept for the life of the process. The plugin is looked for where
// each kind of installation puts it (JWFILTER_OFFICE names another): beside the
// program or library that holds this code (a Python wheel, a folder of tools),
// in the library folder of an installation (lib/jwfilter/), else in the build
// tree.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sinks/officeplugin.h"
#include "sinks/sinks.h"

namespace jwhost {

namespace {

struct OfficePlugin {
    JwOfficeMakeSink make = nullptr;
    std::string missing;  // why it cannot be loaded; empty when it is

    OfficePlugin() {
        std::vector<std::string> candidates;
        if (const char *env = std::getenv("JWFILTER_OFFICE"); env && *env) {
            candidates.push_back(env);
        } else {
            Dl_info self{};
            if (dladdr(reinterpret_cast<void *>(&officePluginMissing), &self) && self.dli_fname) {
                std::error_code ec;
                std::filesystem::path here = std::filesystem::canonical(self.dli_fname, ec).parent_path();
                if (!ec) {
                    candidates.push_back((here / JW_OFFICE_FILE).string());
                    candidates.push_back((here / JW_BIN_TO_OFFICE).lexically_normal().string());
                }
            }
            candidates.push_back(JW_INSTALLED_OFFICE);
            candidates.push_back(JW_BUILD_OFFICE);
        }
        std::string tried;
        for (const std::string &path : candidates) {
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) {
                tried += (tried.empty() ? "" : ", ") + path;
                continue;
            }
            void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib) {
                const char *err = dlerror();
                missing = "cannot load the office plugin (" + std::string(err ? err : path) +
                          "): install the Debian packages " JW_LIBZIP_PACKAGE " and libxml2";
                return;
            }
            make = reinterpret_cast<JwOfficeMakeSink>(dlsym(lib, JW_OFFICE_ENTRY_NAME));
            if (!make) missing = path + " is no office plugin of this build";
            return;
        }
        missing = std::string("the office plugin is not installed (no ") + tried + ")";
    }
};

const OfficePlugin &plugin() {
    static const OfficePlugin p;
    return p;
}

// A sink of an office format from the plugin. When the plugin is missing, a format
// row is never used (formatUnavailable says why first); a null sink is refused here.
std::unique_ptr<Sink> load(const char *format, Out &out, const SinkOptions &options) {
    const OfficePlugin &p = plugin();
    Sink *sink = p.make ? p.make(JW_OFFICE_VERSION, format, out, options) : nullptr;
    if (!sink) throw std::runtime_error("-t " + std::string(format) + " cannot be written: " +
                                        (p.missing.empty() ? "the office plugin refused it" : p.missing));
    return std::unique_ptr<Sink>(sink);
}

}  // namespace

const std::string &officePluginMissing() { return plugin().missing; }

std::unique_ptr<Sink> loadDocxSink(Out &out, const SinkOptions &options) { return load("docx", out, options); }
std::unique_ptr<Sink> loadOdtSink(Out &out, const SinkOptions &options) { return load("odt", out, options); }
std::unique_ptr<Sink> loadPdfSink(Out &out, const SinkOptions &options) { return load("pdf", out, options); }
std::unique_ptr<Sink> loadPdfaSink(Out &out, const SinkOptions &options) {
    SinkOptions archival = options;
    archival.pdfa = true;
    return load("pdf", out, archival);
}

}  // namespace jwhost
