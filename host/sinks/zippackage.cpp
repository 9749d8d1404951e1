// The zip package of an office document (libzip), written in place through a
// write source; the deflated main part goes in as it is. Also the temporary
// folder each document's parts are kept in.
#include "sinks/zippackage.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "paths.h"
#include "sinks/deflate.h"

namespace jwhost::office {

TempDir::TempDir() : path_(jwport::makeTempDir("jwconvert")) {}

TempDir::~TempDir() {
    if (!path_.empty()) jwport::removeTree(path_);
}

bool copyToOut(const std::string &path, Out &out) {
    std::FILE *f = jwport::openFile(path, "rb");
    if (!f) return false;
    char buf[64 * 1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && !out.failed()) out.put(std::string_view(buf, n));
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

namespace {

// What the two sources below share: the file they read or write and the error libzip asks
// for, and the commands that end them.
struct SourceFile {
    SourceFile() { zip_error_init(&error); }
    std::FILE *file = nullptr;
    zip_error_t error;

    // ZIP_SOURCE_ERROR and ZIP_SOURCE_FREE, for the source s that derives from this.
    template <typename Source>
    static zip_int64_t end(Source *s, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        if (cmd == ZIP_SOURCE_ERROR) return zip_error_to_data(&s->error, data, len);
        if (s->file) std::fclose(s->file);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    }
};

// A deflated entry's bytes for libzip, which takes them as they are: its head, the file,
// then its tail.
struct DeflatedSource : SourceFile {
    explicit DeflatedSource(const ZipEntry &entry) : e(entry) {}
    const ZipEntry &e;
    int piece = 0;       // 0 head, 1 file, 2 tail, 3 done
    size_t at = 0;       // bytes of the piece read

    static zip_int64_t call(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *s = static_cast<DeflatedSource *>(ud);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->piece = 0;
            s->at = 0;
            s->file = jwport::openFile(s->e.path, "rb");
            if (!s->file) {
                zip_error_set(&s->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: return s->read(static_cast<char *>(data), len);
        case ZIP_SOURCE_CLOSE:
            if (s->file) std::fclose(s->file);
            s->file = nullptr;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            st->size = s->e.size;
            std::error_code ec;
            st->comp_size = s->e.data.size() + std::filesystem::file_size(s->e.path, ec) + s->e.tail.size();
            if (ec) {
                zip_error_set(&s->error, ZIP_ER_READ, ec.value());
                return -1;
            }
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = s->e.crc;
            return sizeof *st;
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            // Deflate's "fast" flag, as libzip gives level 1.
            auto *a = static_cast<zip_file_attributes_t *>(data);
            a->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
            a->general_purpose_bit_flags = 4;
            a->general_purpose_bit_mask = 6;
            return 0;
        }
        case ZIP_SOURCE_ERROR:
        case ZIP_SOURCE_FREE: return end(s, data, len, cmd);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    zip_int64_t read(char *data, zip_uint64_t len) {
        zip_uint64_t got = 0;
        while (got < len && piece < 3) {
            if (piece == 1) {
                size_t n = std::fread(data + got, 1, static_cast<size_t>(len - got), file);
                if (n == 0) {
                    if (std::ferror(file)) {
                        zip_error_set(&error, ZIP_ER_READ, errno);
                        return -1;
                    }
                    ++piece;
                    at = 0;
                }
                got += n;
                continue;
            }
            const std::string &bytes = piece == 0 ? e.data : e.tail;
            size_t n = std::min<size_t>(bytes.size() - at, static_cast<size_t>(len - got));
            std::memcpy(data + got, bytes.data() + at, n);
            got += n;
            at += n;
            if (at == bytes.size()) {
                ++piece;
                at = 0;
            }
        }
        return static_cast<zip_int64_t>(got);
    }
};

// The package file for libzip to write: at a path of this document's private folder, so
// written in place (libzip's own file source writes beside it under a random name, and
// seeding its random numbers costs more than writing a small package).
struct PackageFile : SourceFile {
    explicit PackageFile(std::string p) : path(std::move(p)) {}
    std::string path;

    zip_int64_t fail(int code) {
        zip_error_set(&error, code, errno);
        return -1;
    }

    static zip_int64_t call(void *ud, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto *s = static_cast<PackageFile *>(ud);
        switch (cmd) {
        case ZIP_SOURCE_STAT:  // a new package: no file yet, as libzip tells one (ZIP_ER_READ, ENOENT)
            zip_error_set(&s->error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
        case ZIP_SOURCE_BEGIN_WRITE:
            s->file = jwport::openFile(s->path, "wb");
            return s->file ? 0 : s->fail(ZIP_ER_OPEN);
        case ZIP_SOURCE_WRITE:
            if (std::fwrite(data, 1, static_cast<size_t>(len), s->file) != len) return s->fail(ZIP_ER_WRITE);
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            if (len < sizeof(zip_source_args_seek_t)) {  // what ZIP_SOURCE_GET_ARGS does, through the loaded libzip
                zip_error_set(&s->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto *args = static_cast<zip_source_args_seek_t *>(data);
            if (fseeko(s->file, static_cast<off_t>(args->offset), args->whence) != 0) return s->fail(ZIP_ER_SEEK);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            off_t at = ftello(s->file);
            return at < 0 ? s->fail(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            int r = std::fclose(s->file);
            s->file = nullptr;
            return r == 0 ? 0 : s->fail(ZIP_ER_WRITE);
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            if (s->file) std::fclose(s->file);
            s->file = nullptr;
            std::remove(s->path.c_str());
            return 0;
        case ZIP_SOURCE_ERROR:
        case ZIP_SOURCE_FREE: return end(s, data, len, cmd);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_BEGIN_WRITE,
                ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
        default:  // reading: the package is never read back through libzip
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

}  // namespace

bool writeZip(const std::string &zipPath, const std::vector<ZipEntry> &entries, std::string &reason) {
    zip_error_t ze;
    zip_error_init(&ze);
    auto *file = new PackageFile(zipPath);
    zip_source_t *out = zip_source_function_create(PackageFile::call, file, &ze);
    zip_t *za = nullptr;
    if (!out) {
        zip_error_fini(&file->error);
        delete file;
    } else if (!(za = zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &ze))) {
        zip_source_free(out);
    }
    if (!za) {
        reason = std::string("cannot make the package: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    auto fail = [&](const char *what) {
        reason = std::string(what) + ": " + zip_strerror(za);
        zip_discard(za);
        return false;
    };
    for (const ZipEntry &e : entries) {
        zip_source_t *src = nullptr;
        if (e.deflated) {
            auto *d = new DeflatedSource(e);
            src = zip_source_function(za, DeflatedSource::call, d);
            if (!src) {
                zip_error_fini(&d->error);
                delete d;
            }
        } else {
            src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        }
        if (!src) return fail("cannot add a part to the package");
        zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            return fail("cannot add a part to the package");
        }
        auto i = static_cast<zip_uint64_t>(idx);
        // Fast deflate: the parts are repetitive XML, and the package is written for every
        // document. A deflated entry's bytes go as they are.
        if (zip_set_file_compression(za, i, e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, e.store ? 0 : kDeflateLevel) < 0)
            return fail("cannot set a part's compression");
        zip_file_set_mtime(za, i, 315532800, 0);  // 1980-01-01: the same document gives the same bytes
    }
    if (zip_close(za) < 0) return fail("cannot write the package");
    return true;
}

}  // namespace jwhost::office
