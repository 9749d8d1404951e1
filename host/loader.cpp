// Loading and checking the filter module.
#include "loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dynlib.h"

namespace jwhost {

namespace {

// Loads a filter module from a shared library, or takes one linked into the program, and accepts
// it only once its routine table has passed the identity checks. Both constructors go through
// check(), which fetches the table, tests its slots and then questions the module through getInfo.
// A mismatch throws LoadError, so a constructed Module holds a table that passed. The routines
// point into the library, so they must not be called after the Module that owns it is destroyed.
std::string hex4(uint32_t v) {
    char tmp[16];
    std::snprintf(tmp, sizeof tmp, "0x%04X", v);
    return tmp;
}

}  // namespace

Routines Module::check(VwGetRtnsRtn getRtns, const std::string &what) {
    VwRtn table[VW_RTN_COUNT] = {};
    getRtns(table, VW_RTN_COUNT);
    Routines r{};
    VwRoutinesFromTable(&r, table);

    // This test comes before the first getInfo call, which would otherwise go through a slot that
    // may be null.
    if (!r.streamOpen || !r.streamSection || !r.streamRead || !r.getInfo || !r.localUp ||
        !r.localDown || !r.allocProc || !r.freeProc || !r.setUser || !r.setSoRtn || !r.streamClose)
        throw LoadError(what + ": not a jwfilter module (its routine table has empty slots)");

    // Items are read into a buffer of the largest item's size, whatever the module claims.
    alignas(8) unsigned char buf[64] = {};
    uint16_t saveSize = 0;
    if (r.getInfo(buf, VW_INFO_SAVE_SIZE, nullptr) != 1)
        throw LoadError(what + ": not a jwfilter module (it does not report its save area)");
    std::memcpy(&saveSize, buf, sizeof saveSize);
    if (saveSize != VW_SAVE_SIZE)
        throw LoadError(what + ": not a jwfilter module (save area of " + std::to_string(saveSize) +
                        " bytes, expected " + std::to_string(VW_SAVE_SIZE) + ")");

    // Cleared before each query, so bytes left from the previous item cannot pass for an answer.
    std::memset(buf, 0, sizeof buf);
    uint16_t count = 0;
    // A refused query leaves count at 0, which fails the comparison with 3 below.
    if (r.getInfo(buf, VW_INFO_FILEID_COUNT, nullptr) == 1) std::memcpy(&count, buf, sizeof count);
    std::memset(buf, 0, sizeof buf);
    uint16_t ids[3] = {};
    bool haveIds = r.getInfo(buf, VW_INFO_FILEIDS, nullptr) == 1;
    std::memcpy(ids, buf, sizeof ids);
    const uint16_t want[3] = {JW_FILEID_JUSTWRITE1, JW_FILEID_JUSTWRITE2, JW_FILEID_QAWRITE3};
    // Order counts too: the same three ids in another sequence are refused.
    if (!haveIds || count != 3 || ids[0] != want[0] || ids[1] != want[1] || ids[2] != want[2]) {
        std::string got = haveIds ? hex4(ids[0]) + " " + hex4(ids[1]) + " " + hex4(ids[2]) : "none";
        throw LoadError(what + ": not a jwfilter module (file ids " + got + " (" + std::to_string(count) +
                        "), expected 0x042A 0x042D 0x0437)");
    }
    return r;
}

// The destructor does not run when a constructor throws, so each failure after the library is open
// closes it here before throwing.
Module::Module(const std::string &path) : path_(path) {
    std::string err;
    lib_ = jwport::openLibrary(path, &err);
    if (!lib_) throw LoadError("cannot load filter module " + path + ": " + err);
    void *sym = jwport::findSymbol(lib_, "VwGetRtns");
    if (!sym) {
        jwport::closeLibrary(lib_);
        throw LoadError(path + ": not a jwfilter module (no VwGetRtns)");
    }
    // The entries exported by name that a host may call besides the table.
    for (const char *name : {"VwBlockToChar", "VwCharToBlock", "SODummy"}) {
        if (!jwport::findSymbol(lib_, name)) {
            jwport::closeLibrary(lib_);
            throw LoadError(path + ": not a jwfilter module (no " + name + ")");
        }
    }
    // Optional, unlike the names above: a missing symbol leaves the pointer null and the module is
    // still accepted.
    setSalvage_ = reinterpret_cast<VwSetSalvageRtn>(jwport::findSymbol(lib_, "VwSetSalvage"));
    try {
        rtns_ = check(reinterpret_cast<VwGetRtnsRtn>(sym), path);
    } catch (...) {
        jwport::closeLibrary(lib_);
        throw;
    }
}

// lib_ stays null here, so the destructor has nothing to unload.
Module::Module(VwGetRtnsRtn getRtns, const std::string &name, VwSetSalvageRtn setSalvage)
    : path_(name), rtns_(check(getRtns, name)), setSalvage_(setSalvage) {}

Module::~Module() {
    if (lib_) jwport::closeLibrary(lib_);
}

std::string Module::buildDate() const {
    char buf[VW_INFO_MAX_SIZE + 4] = {};
    if (rtns_.getInfo(buf, VW_INFO_BUILD_DATE, nullptr) != 1) return {};
    // Ends the string even if the item fills its whole size; an unanswered query has already
    // returned an empty string.
    buf[VW_INFO_MAX_SIZE] = 0;
    return buf;
}

std::string defaultModulePath(const std::string &explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    // A variable set to an empty string counts as unset. A path from here or from the caller is
    // returned without testing that it exists.
    if (const char *env = std::getenv("JWFILTER_MODULE"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = jwport::programPath();
    if (!exe.empty()) {
        std::filesystem::path installed = exe.parent_path() / JW_INSTALLED_MODULE;
        if (std::filesystem::exists(installed, ec)) return jwport::utf8Of(installed.lexically_normal());
    }
    return JW_BUILD_MODULE;
}

}  // namespace jwhost
