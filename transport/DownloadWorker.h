#pragma once

// The bodies of the download worker threads: the bootloader write and the choice
// between the new-style and the old-style firmware update. Each owns its
// DownloadData and ends after one download, reporting its end through the
// manager's onProgress (100) or its failDownload.

#include <memory>

struct DownloadData;
class ProgressCalculator;

class DownloadWorker
{
public:
    static void runBootloader(std::unique_ptr<DownloadData> dd);
    static void runFirmware(std::unique_ptr<DownloadData> dd);

    static bool updateBootloader(DownloadData& dd, ProgressCalculator& progress);
};
