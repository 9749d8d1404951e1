// The messages between jwconvert and its workers: what one side encodes the
// other reads back, and bytes that are no message are refused with a reason
// rather than misread.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol.h"

namespace {

using jwcli::decodeReply;
using jwcli::decodeRequest;
using jwcli::encodeReply;
using jwcli::encodeRequest;
using jwhost::ConvertResult;
using jwhost::Status;

TEST(Protocol, RepliesAndRequestsReadBack) {
    for (const ConvertResult &sent : {ConvertResult{Status::Converted, ""}, ConvertResult{Status::NotReadable, "not\nhere"},
                                      ConvertResult{Status::Crashed, std::string(100, 'x')}}) {
        // Preset to a status and reason that none of the sent results has, so a decode that
        // reports success without filling both fields fails below.
        ConvertResult got{Status::Failed, "?"};
        std::string why;
        ASSERT_TRUE(decodeReply(encodeReply(sent), got, why)) << why;
        EXPECT_EQ(got.status, sent.status);
        EXPECT_EQ(got.reason, sent.reason);
    }
    // The two flags differ within each request and swap between the two, so a mix-up of hasOutput
    // and last shows.
    for (const jwcli::Request &req : {jwcli::Request{12345, "in/a b.jw", "a b.jw", true, false},
                                      jwcli::Request{0, "-", "stdin", false, true}}) {
        jwcli::Request back;
        ASSERT_TRUE(decodeRequest(encodeRequest(req), back));
        EXPECT_EQ(back.size, req.size);
        EXPECT_EQ(back.path, req.path);
        EXPECT_EQ(back.title, req.title);
        EXPECT_EQ(back.hasOutput, req.hasOutput);
        EXPECT_EQ(back.last, req.last);
    }
}

TEST(Protocol, ALongReasonIsCutToFitAReply) {
    ConvertResult got;
    std::string why;
    std::string reply = encodeReply({Status::Failed, std::string(2 * jwcli::kMaxReply, 'r')});
    // An overlong reason is cut until the reply is exactly kMaxReply bytes. The status and count
    // take part of that space, so the reason read back is shorter than the limit.
    EXPECT_EQ(reply.size(), jwcli::kMaxReply);
    ASSERT_TRUE(decodeReply(reply, got, why)) << why;
    EXPECT_EQ(got.status, Status::Failed);
    EXPECT_LT(got.reason.size(), jwcli::kMaxReply);
}

TEST(Protocol, ADamagedReplyIsAFailureWithAReason) {
    const std::string good = encodeReply({Status::NotReadable, "reason"});
    std::string badStatus = good;
    // The status starts at byte 0 and the reason's count at byte 4, low byte first. Setting byte 4
    // to 50 claims 50 bytes where the 6 of "reason" follow.
    badStatus[0] = 99;
    std::string tooLong = good;
    tooLong[4] = 50;
    const struct {
        const char *what;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"nothing", "", "a reply of 0 bytes"},
        {"part of the header", good.substr(0, 5), "a reply of 5 bytes"},
        {"the old text form", "0\nfine", "a reply of 6 bytes"},
        {"an unknown status", badStatus, "unknown status 99"},
        {"a reason cut short", good.substr(0, good.size() - 1), "reason of 6 bytes comes in 5"},
        {"a reason longer than its count", good + "!", "reason of 6 bytes comes in 7"},
        {"a count past the end", tooLong, "reason of 50 bytes comes in 6"},
    };
    for (const auto &c : cases) {
        // A refused reply must leave the caller's result alone, so this text has to survive each
        // decode.
        ConvertResult got{Status::Converted, "untouched"};
        std::string why;
        EXPECT_FALSE(decodeReply(c.bytes, got, why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(got.reason, "untouched") << c.what;
    }
}

TEST(Protocol, ADamagedRequestIsRefused) {
    const std::string good = encodeRequest({7, "path", "title", false});
    std::string outputFlag = good, lastFlag = good;
    // Bytes 16 and 20 hold the two flags. A flag is 0 or 1, and a 2 is refused rather than taken
    // as true.
    outputFlag[16] = 2;
    lastFlag[20] = 2;
    jwcli::Request r;
    for (const std::string &bytes :
         {std::string(), good.substr(0, 10), good.substr(0, good.size() - 1), good + "x", outputFlag, lastFlag})
        EXPECT_FALSE(decodeRequest(bytes, r)) << bytes.size();
    // A request that does not fit is not cut as a reply's reason is, since a shortened path would
    // name another file. It encodes to an empty string, which decodeRequest refuses as well.
    EXPECT_EQ(encodeRequest({0, std::string(jwcli::kMaxRequest, 'p'), "t", false}), "");
}

}  // namespace
