// The interface between jwconvert's unpacking (unpack.cpp) and its archive plugin,
// libjwarchive.so (archive.cpp): libarchive, with libxml2, ICU and the shared C++
// runtime behind it, linked into the plugin alone and loaded by one dlopen the first
// time an input is an archive libarchive reads, so that no other start loads them.
#ifndef JW_CLI_ARCHIVE_H
#define JW_CLI_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
// The limits one archive is unpacked within (maxMember, maxUnpacked: 0 for none).
struct JwArchiveLimits {
    uint64_t maxMember;    // bytes of one member
    uint64_t maxMembers;   // members of the archive
    uint64_t maxUnpacked;  // bytes of all of them
};

// Unpacks the archive at path into the existing folder dest, its members' names made
// safe (unpack.h); 0, or -1 with why in reason (NUL-terminated, at most size bytes).
typedef int (*JwUnpackArchiveRtn)(const char *path, const char *dest, const JwArchiveLimits *limits, char *reason,
                                  size_t size);
}

#define JW_UNPACK_ARCHIVE "jwUnpackArchive"

#endif
