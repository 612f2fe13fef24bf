#pragma once

// The transport facade: the one transport object of the process and the only
// surface the upgrade manager and the status report use. Readers are addressed
// by reader id (CSerialHidMgr): one plug, never another reader that came after
// it. Operations that start or send
// something return 2 (kStarted), refusals 0.
//
// Threads: attach, detach and command callbacks run on the transport's input
// thread; progress callbacks on the download worker; the other operations on the
// caller's thread. The callback slots are atomics or guarded by the channel's lock.
//
// Defined in FWUpdateLib.cpp: everything but the downloads, which
// FWUpdateLibDownload.cpp defines with the flash layer.

#include "CUpdateProdMgr.h"
#include "TextCommandChannel.h"

#include <atomic>
#include <optional>
#include <string>

using DeviceEventCallback = void (*)(int reader);
// CommandResponseCallback (TextCommandChannel.h): void(int reader, int status,
// unsigned char* text); status 1 ok with checksum, 0 fail / ok without checksum /
// no answer in time, 2 overflow (the command stays pending).
// Progress kinds: 2 progress (value 0..99), 1 complete (100), 0 failure (value =
// flash-layer error code).
using UpgradeProgressCallback = void (*)(int value, int kind, int reader);
// Readers on the bus that cannot be used: nodes this user may not open, readers
// that never answered, readers whose lock another program holds; on the input
// thread whenever one of the counts changes.
using ReaderTroubleCallback = void (*)(int noAccess, int silent, int held);

class FWUpdateLib : public CUpdateProdMgr
{
public:
    static constexpr int kStarted = 2;
    static constexpr int kRefused = 0;
    // A text command whose reader has left: nothing sent.
    static constexpr int kReaderGone = -1;

    FWUpdateLib(DeviceEventCallback attach, DeviceEventCallback detach);
    ~FWUpdateLib() override;

    void setReaderTroubleCallback(ReaderTroubleCallback callback) { m_troubleCallback = callback; }

    // Listening false -> true (Listen) and back (StopListen, after which no reader
    // trouble is reported: the layer forgets its readers); repeated calls do nothing.
    void StartListening();
    void StopListening();
    bool isListening() const { return m_listening.load(); }

    // One text command; its answer comes once through callback on the input thread.
    // kStarted, kReaderGone, or kRefused.
    int sendCommand(const char* text, CommandResponseCallback callback, int device);

    // Start a download worker on a copy of the image; 2 started, 0 refused (size 0,
    // a download already running, or the worker could not start).
    int UpgradeBootloader(unsigned char* image, unsigned int size, UpgradeProgressCallback callback, int device);
    int UpgradeFirmware(unsigned char* image, unsigned int size, UpgradeProgressCallback callback, int device);

    // Copies; nothing for a free entry.
    std::optional<std::string> getSerialNumber(int device);
    std::optional<std::string> getVersion(int device);

    // Code 19 without payload, not waited for.
    void resetReader(int device);

    using CUpdateProdMgr::getSectionTransferInfo;

    // Virtual operations.
    void onDeviceReady(int reader) override;
    void onDeviceRemoved(int reader) override;
    void CheckResponse(int reader) override;
    void OnTextMessage(unsigned char* text) override;
    void onReaderTrouble(int noAccess, int silent, int held) override;
    // Percent 100 or more: (100, 1) and the callback is cleared; else (percent, 2).
    void onProgress(int percent, int reader) override;
    // (error, 0) and the callback is cleared.
    void onFailure(int error, int reader) override;

protected:
    std::chrono::steady_clock::time_point OnInputIdle() override;

    // Written by the thread that starts a download (compare-exchange from null),
    // cleared by whoever delivers its end.
    std::atomic<UpgradeProgressCallback> m_progressCallback{nullptr};

private:
    enum class Image { Bootloader, Firmware };
    // The two downloads differ only in the image they write and in their log lines.
    int startDownload(Image kind, unsigned char* image, unsigned int size, UpgradeProgressCallback callback,
                      int device);

    DeviceEventCallback m_attach;
    DeviceEventCallback m_detach;
    std::atomic<ReaderTroubleCallback> m_troubleCallback{nullptr};
    std::atomic<bool> m_listening{false};
    TextCommandChannel m_channel;
};

// The first call builds the process-wide transport; later calls return it and
// ignore their arguments.
FWUpdateLib* CreateFWUpdateLib(DeviceEventCallback attach, DeviceEventCallback detach);
