#include "ReportedProblems.h"

#include <mutex>
#include <set>

namespace {

struct Seen {
    std::mutex mutex;
    std::set<std::string> problems;
};

Seen& seen()
{
    static Seen* s = new Seen; // never destroyed: layer threads may report at exit
    return *s;
}

} // namespace

bool ReportedProblems::First(const std::string& problem)
{
    Seen& s = seen();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.problems.insert(problem).second;
}
