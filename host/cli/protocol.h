// The messages between jwconvert and its worker processes: a request names a
// document (its descriptor and the output's travel beside it over the socket),
// a reply carries the result. Both are checked when read, so that a damaged
// message is a failure with a reason, never a misread.
#ifndef JW_CLI_PROTOCOL_H
#define JW_CLI_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert.h"

namespace jwcli {

// A document for a worker to convert.
struct Request {
    uint64_t size = 0;       // input file size in bytes
    std::string path;        // the input's name, for the files it opens beside itself
    std::string title;       // names the document in the output
    bool hasOutput = false;  // true: the second descriptor is the output; false: standard output
    bool last = false;       // no document follows: the worker ends after its reply
};

inline constexpr size_t kMaxRequest = 32 + 2 * 4096 + 512;  // bytes of a request; paths the kernel accepts fit
inline constexpr size_t kMaxReply = 4096;                   // bytes of a reply; longer reasons are cut

// The bytes of r as sent; empty when they would not fit in kMaxRequest.
std::string encodeRequest(const Request &r);
// Reads a request from bytes; false when they are not one.
bool decodeRequest(std::string_view bytes, Request &r);

// The bytes of a reply carrying r (the reason cut to fit kMaxReply).
std::string encodeReply(const jwhost::ConvertResult &r);
// Reads a reply from bytes; false, with why saying what is wrong, when they are not one.
bool decodeReply(std::string_view bytes, jwhost::ConvertResult &r, std::string &why);

// Sends body with the descriptors inFd and, when outFd >= 0, outFd; false with errno on failure.
bool sendRequest(int sock, const std::string &body, int inFd, int outFd);

// What receiveRequest found.
enum class Received { Request, Damaged, Closed };
// Waits for the next request on sock; its descriptors go to fds (-1 when absent; the
// caller closes them). Closed when the socket has closed or failed.
Received receiveRequest(int sock, Request &r, int fds[2]);

}  // namespace jwcli

#endif
