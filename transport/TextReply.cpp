/*
 * Decides from the bytes collected so far whether a text command's answer is finished, which
 * status it carries and how many leading bytes form its text; an unfinished answer keeps its full
 * length and status 0.
 */
#include "TextReply.h"

namespace ryn::transport {

ReplyVerdict judgeReply(std::string_view collected)
{
    ReplyVerdict verdict;
    verdict.textLength = collected.size();
    const bool hasEnd = collected.find("\r\n") != std::string_view::npos;
    const bool ok = collected.find("CMD OK") != std::string_view::npos;
    const bool fail = collected.find("CMD Fail") != std::string_view::npos;
    // Both words are searched anywhere, so an answer holding "CMD OK" and "CMD Fail" counts as
    // failed.
    if (!hasEnd || (!ok && !fail))
        return verdict;
    verdict.complete = true;
    verdict.failed = fail;
    if (fail)
        return verdict;
    const auto checksum = collected.find("CKSM:");
    if (checksum != std::string_view::npos) {
        verdict.status = 1;
        verdict.textLength = checksum;
    }
    return verdict;
}

} // namespace ryn::transport
