#pragma once

// Judging the collected answer of a text command.

#include <cstddef>
#include <string_view>

namespace ryn::transport {

struct ReplyVerdict
{
    bool complete = false; // "\r\n" and a status word arrived
    int status = 0;        // 1 "CMD OK" with "CKSM:", else 0
    bool failed = false;   // "CMD Fail" seen
    std::size_t textLength = 0; // the bytes handed to the caller
};

// Status 1: "\r\n", "CMD OK", no "CMD Fail", and "CKSM:" (the text ends where
// "CKSM:" begins). Status 0: "\r\n" and "CMD Fail", or "\r\n" and "CMD OK" without
// "CKSM:" (the whole text). Searches cover every collected byte.
ReplyVerdict judgeReply(std::string_view collected);

} // namespace ryn::transport
