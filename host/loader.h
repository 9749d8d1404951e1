// The module loader: dlopens a filter module, takes its routine table and
// checks that the module is one this host can drive.
#ifndef JW_HOST_LOADER_H
#define JW_HOST_LOADER_H

#include <stdexcept>
#include <string>

#include "jwfilter.h"

namespace jwhost {

// A module that cannot be loaded or is refused; what() says which and why.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The routines of a loaded module, each slot cast to its own type.
using Routines = VwRoutines;

// A loaded module; unloaded on destruction.
class Module {
public:
    // Loads the module at path and checks it; throws LoadError.
    explicit Module(const std::string &path);
    // The filter linked into the program itself (the WebAssembly build), checked as a
    // loaded module is; name stands for its path in messages.
    Module(VwGetRtnsRtn getRtns, const std::string &name, VwSetSalvageRtn setSalvage = nullptr);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const Routines &rtns() const { return rtns_; }
    // VwSetSalvage, exported by name; null for a module without salvage.
    VwSetSalvageRtn setSalvage() const { return setSalvage_; }
    const std::string &path() const { return path_; }
    std::string buildDate() const;   // information item 8, e.g. "Oct 12 1995"

    // Checks a routine table as the loader does: the save area of 80 bytes and
    // the three file ids; throws LoadError naming what for the first fault.
    static Routines check(VwGetRtnsRtn getRtns, const std::string &what);

private:
    void *lib_ = nullptr;   // dlopen handle; null for a linked filter
    std::string path_;      // the file loaded
    Routines rtns_;         // its routine table
    VwSetSalvageRtn setSalvage_ = nullptr;  // its VwSetSalvage, when it has one
};

// The module a host uses when none is named: --module, else JWFILTER_MODULE,
// else the module installed beside the executable, else the one of the build tree.
std::string defaultModulePath(const std::string &explicitPath = {});

}  // namespace jwhost

#endif
