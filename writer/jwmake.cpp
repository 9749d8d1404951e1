// jwmake: writes a document from a JSON description.
//
//   jwmake desc.json -o out.jw [--force]
//   jwmake desc.json -o -          (the document on standard output)
//
// The document is written to a temporary file beside the target and renamed
// into place only when it is complete, so an error leaves no partial file.
// An existing target is kept unless --force is given; the description itself
// is never replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "jwwriter.h"
#include "paths.h"
#include "usage.h"

#ifdef _WIN32
#include <cwchar>
#endif

namespace fs = std::filesystem;

namespace {

struct Failure {
    std::string message;
};

std::string readAll(const std::string &path) {
    std::ostringstream s;
    if (path == "-") {
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(jwport::pathOf(path), std::ios::binary);
    if (!in) throw Failure{path + ": cannot read: " + std::strerror(errno)};
    s << in.rdbuf();
    return s.str();
}

// Writes all bytes to the descriptor; false on a failed write.
bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

#ifdef _WIN32
// Windows: a temporary file beside the target, written whole and then renamed into
// place; MoveFileExW refuses an existing name unless replacing.
void place(const std::vector<uint8_t> &bytes, const std::string &target, bool force) {
    const std::wstring to = jwport::widen(target);
    for (unsigned attempt = 0;; ++attempt) {
        const std::string tmp = target + ".jwmake-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        const int fd = _wopen(jwport::widen(tmp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno == EEXIST && attempt < 100) continue;
        if (fd < 0) throw Failure{target + ": cannot create a file beside it: " + std::strerror(errno)};
        const bool written = writeAll(fd, bytes);
        const int err = errno;
        if (::close(fd) != 0 || !written) {
            DeleteFileW(jwport::widen(tmp).c_str());
            throw Failure{target + ": cannot write: " + std::strerror(written ? errno : err)};
        }
        if (MoveFileExW(jwport::widen(tmp).c_str(), to.c_str(), force ? MOVEFILE_REPLACE_EXISTING : 0)) return;
        const DWORD why = GetLastError();
        DeleteFileW(jwport::widen(tmp).c_str());
        if (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS)
            throw Failure{target + ": exists; use --force to overwrite it"};
        throw Failure{target + ": cannot put the file in place: " + jwport::errorText(why)};
    }
}
#else
// Puts the bytes at `target` through a temporary file in the same folder.
void place(const std::vector<uint8_t> &bytes, const fs::path &target, bool force) {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw Failure{target.string() + ": cannot create a file in " + dir.string() + ": " + std::strerror(errno)};
    auto drop = [&](const std::string &what) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw Failure{target.string() + ": " + what + ": " + std::strerror(err)};
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        ::close(fd);
        drop("cannot write");
    }
    if (::close(fd) != 0) drop("cannot write");
    if (force) {
        if (::rename(tmpl.c_str(), target.c_str()) != 0) drop("cannot rename into place");
        return;
    }
    // link() refuses an existing target, so a file made meanwhile is not overwritten either.
    if (::link(tmpl.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) {
            ::unlink(tmpl.c_str());
            throw Failure{target.string() + ": exists; use --force to overwrite it"};
        }
        drop("cannot put the file in place");
    }
    ::unlink(tmpl.c_str());
}
#endif

}  // namespace

// On Windows the program starts at wmain (below), which hands over its arguments in UTF-8.
#ifdef _WIN32
static int makeMain(int argc, char **argv);
#define JW_MAIN makeMain
#else
#define JW_MAIN main
#endif

int JW_MAIN(int argc, char **argv) {
    CLI::App app{"Writes a JustWrite / Q&A Write document from a JSON description (see docs/description.md)."};
    std::string input;
    std::string output;
    bool force = false;
    bool check = false;
    app.add_option("description", input, "the JSON description, or - for standard input")->required();
    app.add_option("-o,--output", output, "the document to write, or - for standard output");
    app.add_flag("-f,--force", force, "overwrite an existing document");
    app.add_flag("--check", check, "check the description and write nothing");
    std::string damage;
    std::string kinds;
    for (const std::string &k : jwwriter::damageKindNames()) kinds += (kinds.empty() ? "" : ", ") + k;
    app.add_option("--damage", damage,
                   "write the document broken on purpose: KIND[,block=N][,target=N][,at=N], KIND one of " + kinds);
    jwcli::setUpCommandLine(app, "jwmake", JW_VERSION);
    if (int status = jwcli::parseCommandLine(app, argc, argv); status >= 0) return status;
    if (output.empty() && !check) {
        std::cerr << "jwmake: --output is required (or --check)\n";
        return 2;
    }
    jwwriter::Damage broken;
    try {
        if (!damage.empty()) broken = jwwriter::parseDamage(damage);
    } catch (const jwwriter::Error &e) {
        std::cerr << "jwmake: --damage: " << e.what() << "\n";
        return 2;
    }
    try {
        const jwwriter::Document doc = jwwriter::fromJson(readAll(input));
        const std::vector<uint8_t> bytes = damage.empty() ? jwwriter::write(doc) : jwwriter::writeDamaged(doc, broken);
        if (check) return 0;
        if (output == "-") {
            if (!writeAll(STDOUT_FILENO, bytes)) throw Failure{std::string("cannot write standard output: ") + std::strerror(errno)};
            return 0;
        }
        // The description is never replaced by the document made from it, --force or not.
        jwport::FileFacts in, out;
        if (input != "-" && jwport::statPath(input, in) && jwport::statPath(output, out) && in.device == out.device &&
            in.inode == out.inode)
            throw Failure{output + ": is the description; it is not replaced"};
        if (!force && fs::exists(fs::symlink_status(jwport::pathOf(output))))
            throw Failure{output + ": exists; use --force to overwrite it"};
        place(bytes, output, force);
    } catch (const jwwriter::Error &e) {
        std::cerr << "jwmake: " << input << ": " << e.what() << "\n";
        return 1;
    } catch (const Failure &f) {
        std::cerr << "jwmake: " << f.message << "\n";
        return 1;
    }
    return 0;
}

#ifdef _WIN32
int wmain(int argc, wchar_t **wargv) {
    _setmode(_fileno(stdout), _O_BINARY);  // a document on standard output goes out byte for byte
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(jwport::narrow(wargv[i], std::wcslen(wargv[i])));
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return makeMain(argc, argv.data());
}
#endif
