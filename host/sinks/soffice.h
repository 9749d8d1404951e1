// LibreOffice's processes for the PDF format: the program to run, and a process
// started in a group of its own that dies with the thread that started it, may
// write no file past a size limit, and is ended with everything it started.
#ifndef JW_HOST_SINKS_SOFFICE_H
#define JW_HOST_SINKS_SOFFICE_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace jwhost::office {

using Clock = std::chrono::steady_clock;

// soffice.bin beside the soffice found in PATH, so that the process started is the
// one that converts (soffice is a script, and its launcher would leave soffice.bin
// behind when killed); soffice itself when there is no soffice.bin; empty without soffice.
std::string officeProgram();

// How a process is started: its arguments (the first the program), where its standard
// input comes from and its output goes (-1: /dev/null and the log file), and the size
// no file it writes may pass (0: any).
struct Launch {
    std::vector<std::string> args;
    std::string log;          // standard error, and standard output unless out is given
    int in = -1, out = -1;    // descriptors to take as standard input and output
    uint64_t fileLimit = 0;
};

// Starts l in a process group of its own (its id the process's), killed when the
// calling thread ends; its pid, or -1 with reason.
pid_t startProgram(const Launch &l, std::string &reason);

// Waits until pid ends or deadline passes (never when limited is false); true when it
// ended. It is not collected, so that its group stays its own until endProgram.
bool awaitEnd(pid_t pid, bool limited, Clock::time_point deadline);

// Kills pid's whole group (whatever it left running, or all of it) and collects pid;
// its wait status.
int endProgram(pid_t pid);

// Whether LibreOffice, whose standard error went to log, was stopped by the file size
// limit: it catches the limit's signal, says so there and aborts.
bool hitFileLimit(int status, const std::string &log);

// "Killed", "exit status 3": what a wait status says.
std::string endingText(int status);

}  // namespace jwhost::office

#endif
