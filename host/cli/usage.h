// The command line as every tool reads it (jwconvert, jwview, jwmake): CLI11
// parses it; --help and --version print to standard output and exit 0; a usage
// error prints "PROGRAM: what is wrong" and a pointer to --help on standard
// error and exits 2, as coreutils do.
#ifndef JW_CLI_USAGE_H
#define JW_CLI_USAGE_H

#include <CLI/CLI.hpp>

#include <string>

namespace jwcli {

inline constexpr int kExitUsageError = 2;

// Names the tool and its version line ("PROGRAM VERSION") and sets the error format.
inline void setUpCommandLine(CLI::App &app, const std::string &program, const std::string &version) {
    app.name(program);
    // On Windows CLI11 would read "/x" as an option: a path from the root is a path there too.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", program + " " + version, "Print the version and exit");
    app.failure_message([program](const CLI::App *, const CLI::Error &e) {
        return program + ": " + e.what() + "\nTry '" + program + " --help' for more information.\n";
    });
}

// Parses argv: -1 to go on, or the status to exit with (0 after --help or --version,
// 2 after a usage error, which has been reported).
inline int parseCommandLine(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsageError;
    }
    return -1;
}

}  // namespace jwcli

#endif
