// Plugins of the host: libraries that link what only some work needs (the office
// formats: libzip and libxml2; the inventory: libmagic and libcrypto; archives given:
// libarchive), loaded by one dlopen when that work first asks, so that every other
// start goes without them.
#ifndef JW_HOST_PLUGINS_H
#define JW_HOST_PLUGINS_H

#include <string>

namespace jwhost {

// Where a plugin is looked for, in order: the file envVar names (when set, alone);
// beside the program or library holding this code (a Python wheel, a folder of
// tools); bin/../lib/jwfilter/ of an installation; the installation's library folder
// as configured; the build tree's buildPath.
struct PluginPlace {
    const char *file;       // its file name, "libjwoffice.so"
    const char *envVar;     // "JWFILTER_OFFICE"
    const char *buildPath;  // where the build tree makes it
};

// The plugin's handle (kept for the life of the process), or null with why.
void *loadPlugin(const PluginPlace &place, std::string &why);

}  // namespace jwhost

#endif
