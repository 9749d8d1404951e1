// Requests and replies as bytes: a fixed header of little fields, then the
// strings it counts; every count is checked against the bytes received.
#include "protocol.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

namespace jwcli {

using jwhost::ConvertResult;
using jwhost::Status;

namespace {

// The struct's own memory is what travels, so both ends must agree on byte order and layout: 8 + 4
// * 4 = 24 bytes, with no padding between the fields.
struct RequestHeader {
    uint64_t size;       // input file size in bytes
    uint32_t pathLen;    // bytes of the input's path that follow
    uint32_t titleLen;   // bytes of the title that follow the path
    uint32_t hasOutput;  // 1: the second descriptor is the output; 0: standard output
    uint32_t last;       // 1: no document follows; 0: more may
};

struct ReplyHeader {
    uint32_t status;     // a Status
    uint32_t reasonLen;  // bytes of the reason that follow
};

// decodeReply refuses a status above this one, so a Status added after SuspectText needs this
// constant moved with it.
constexpr uint32_t kLastStatus = static_cast<uint32_t>(Status::SuspectText);

}  // namespace

std::string encodeRequest(const Request &r) {
    // Path and title share 8736 - 24 = 8712 bytes, which also keeps the casts to 32 bits lossless.
    // An empty result can't be mistaken for a request, since even one without path and title has
    // its 24 header bytes.
    if (r.path.size() + r.title.size() > kMaxRequest - sizeof(RequestHeader)) return {};
    RequestHeader h{r.size, static_cast<uint32_t>(r.path.size()), static_cast<uint32_t>(r.title.size()),
                    r.hasOutput ? 1u : 0u, r.last ? 1u : 0u};
    std::string body(reinterpret_cast<const char *>(&h), sizeof h);
    body += r.path;
    body += r.title;
    return body;
}

bool decodeRequest(std::string_view bytes, Request &r) {
    RequestHeader h{};
    if (bytes.size() < sizeof h) return false;
    std::memcpy(&h, bytes.data(), sizeof h);
    // The sizes must match exactly: a path of 3 bytes and a title of 5 need 24 + 3 + 5 = 32 bytes,
    // no more and no fewer. Adding in 64 bits keeps huge lengths from wrapping round to a size
    // that fits. r is untouched until this has passed.
    if (h.hasOutput > 1 || h.last > 1 || bytes.size() != sizeof h + uint64_t{h.pathLen} + h.titleLen) return false;
    r.size = h.size;
    r.path.assign(bytes.substr(sizeof h, h.pathLen));
    r.title.assign(bytes.substr(sizeof h + h.pathLen, h.titleLen));
    r.hasOutput = h.hasOutput == 1;
    r.last = h.last == 1;
    return true;
}

std::string encodeReply(const ConvertResult &r) {
    std::string_view reason = r.reason;
    // At most 4096 - 8 = 4088 bytes of the reason are kept; reasonLen counts what is left after
    // the cut, so decodeReply still finds the sizes equal.
    if (reason.size() > kMaxReply - sizeof(ReplyHeader)) reason = reason.substr(0, kMaxReply - sizeof(ReplyHeader));
    ReplyHeader h{static_cast<uint32_t>(r.status), static_cast<uint32_t>(reason.size())};
    std::string reply(reinterpret_cast<const char *>(&h), sizeof h);
    reply += reason;
    return reply;
}

bool decodeReply(std::string_view bytes, ConvertResult &r, std::string &why) {
    ReplyHeader h{};
    if (bytes.size() < sizeof h) {
        why = "a reply of " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    std::memcpy(&h, bytes.data(), sizeof h);
    // Checked before the cast below, so that no number outside the known range becomes a Status.
    if (h.status > kLastStatus) {
        why = "a reply with the unknown status " + std::to_string(h.status);
        return false;
    }
    // A reasonLen of 10 with 7 bytes behind the header is refused here. The subtraction in the
    // message can't wrap, as replies shorter than the header have already returned.
    if (bytes.size() != sizeof h + uint64_t{h.reasonLen}) {
        why = "a reply whose reason of " + std::to_string(h.reasonLen) + " bytes comes in " +
              std::to_string(bytes.size() - sizeof h);
        return false;
    }
    r.status = static_cast<Status>(h.status);
    r.reason.assign(bytes.substr(sizeof h));
    return true;
}

// The descriptors travel over a Unix socket; Windows' workers take theirs otherwise (win/workers.cpp).
#ifndef _WIN32
bool sendRequest(int sock, const std::string &body, int inFd, int outFd) {
    int fds[2] = {inFd, outFd};
    // The count must agree with the hasOutput encoded in body, or receiveRequest calls the request
    // damaged.
    size_t nfds = outFd >= 0 ? 2 : 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    struct iovec iov = {const_cast<char *>(body.data()), body.size()};
    struct msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the padding at the end that CMSG_SPACE includes; the receiver works out
    // the number of descriptors from this length.
    c->cmsg_len = CMSG_LEN(nfds * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, nfds * sizeof(int));
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE.
        if (sendmsg(sock, &msg, MSG_NOSIGNAL) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// One recvmsg is taken as one whole request, so the socket must keep message boundaries.
// Descriptors may be in fds after Damaged too, and r may then be filled already.
Received receiveRequest(int sock, Request &r, int fds[2]) {
    std::vector<char> buf(kMaxRequest);
    fds[0] = fds[1] = -1;
    for (;;) {
        alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        struct iovec iov = {buf.data(), buf.size()};
        struct msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t got = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Received::Closed;
        size_t nfds = 0;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // Descriptors received are already open in this process, so those beyond the two
                // expected are closed rather than leaked.
                if (nfds < 2) fds[nfds++] = fd;
                else close(fd);
            }
        }
        // The order matters: r.hasOutput is compared with the descriptor count only after
        // decodeRequest has set it.
        bool sound = !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                     decodeRequest(std::string_view(buf.data(), static_cast<size_t>(got)), r) &&
                     nfds == (r.hasOutput ? 2u : 1u);
        return sound ? Received::Request : Received::Damaged;
    }
}

#endif

}  // namespace jwcli
