// The office formats' sinks, from the office plugin (plugins.h: JWFILTER_OFFICE names
// another): one dlopen when the first is asked for, kept for the life of the process.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins.h"
#include "sinks/officeplugin.h"
#include "sinks/sinks.h"

namespace jwhost {

namespace {

struct OfficePlugin {
    JwOfficeMakeSink make = nullptr;
    JwOfficeEnd end = nullptr;
    std::string missing;  // why it cannot be loaded; empty when it is

    OfficePlugin() {
        void *lib = loadPlugin({"libjwoffice.so", "JWFILTER_OFFICE", JW_BUILD_OFFICE}, missing);
        if (!lib) {
            // A plugin there that cannot be loaded lacks the libraries it links.
            if (missing.rfind("cannot load", 0) == 0)
                missing = "the office plugin: " + missing + ": install the Debian packages " JW_LIBZIP_PACKAGE
                          " and libxml2";
            else
                missing = "the office plugin " + missing;
            return;
        }
        make = reinterpret_cast<JwOfficeMakeSink>(dlsym(lib, JW_OFFICE_ENTRY_NAME));
        end = reinterpret_cast<JwOfficeEnd>(dlsym(lib, JW_OFFICE_END_NAME));
        if (!make || !end) missing = "the office plugin is not one of this build";
        loaded.store(this, std::memory_order_release);
    }
    static inline std::atomic<const OfficePlugin *> loaded{nullptr};  // once the plugin is loaded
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

void endSinkPrograms() {
    // A plugin never loaded has no programs running (and is not loaded for this).
    const OfficePlugin *p = OfficePlugin::loaded.load(std::memory_order_acquire);
    if (p && p->end) p->end();
}

std::unique_ptr<Sink> loadDocxSink(Out &out, const SinkOptions &options) { return load("docx", out, options); }
std::unique_ptr<Sink> loadOdtSink(Out &out, const SinkOptions &options) { return load("odt", out, options); }
std::unique_ptr<Sink> loadPdfSink(Out &out, const SinkOptions &options) { return load("pdf", out, options); }
std::unique_ptr<Sink> loadPdfaSink(Out &out, const SinkOptions &options) {
    SinkOptions archival = options;
    archival.pdfa = true;
    return load("pdf", out, archival);
}

}  // namespace jwhost
