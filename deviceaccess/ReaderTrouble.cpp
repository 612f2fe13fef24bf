#include "ReaderTrouble.h"

#include <atomic>
#include <mutex>
#include <set>

namespace {

struct Table {
    // Held across the call to the host too: the host hears the counts in order and
    // Stop waits for a call under way. The callback must not call the layer.
    std::mutex mutex;
    std::set<std::string> readers[2];
    bool active = false;
    std::atomic<ZIVReaderTroubleCallback> callback{nullptr};
};

Table& table()
{
    static Table* t = new Table; // never destroyed: layer threads may report at exit
    return *t;
}

} // namespace

void ReaderTrouble::Report(Kind kind, const std::string& identity, bool present)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.active)
        return;
    std::set<std::string>& readers = t.readers[kind];
    const bool changed = present ? readers.insert(identity).second : readers.erase(identity) > 0;
    if (!changed)
        return;
    if (ZIVReaderTroubleCallback callback = t.callback.load())
        callback(int(t.readers[NO_ACCESS].size()), int(t.readers[SILENT].size()));
}

void ReaderTrouble::Start()
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.active = true;
}

void ReaderTrouble::Stop()
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.active = false;
    t.readers[NO_ACCESS].clear();
    t.readers[SILENT].clear();
}

void ReaderTrouble::SetCallback(ZIVReaderTroubleCallback callback)
{
    table().callback = callback;
}

void ZIVSetReaderTroubleCallback(ZIVReaderTroubleCallback callback)
{
    ReaderTrouble::SetCallback(callback);
}
