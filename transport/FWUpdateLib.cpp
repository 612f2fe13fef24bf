/*
 * Implements the facade's operations other than downloads. It toggles listening, sends text
 * commands through the owned TextCommandChannel, and forwards device queries to the base class. It
 * also handles the virtual hooks the base class calls back. Final progress and failure reports
 * exchange m_progressCallback to null, so at most one end report reaches each callback that
 * startDownload installed.
 */
#include "FWUpdateLib.h"

#include "base/QsLog.h"

#include <mutex>

FWUpdateLib::FWUpdateLib(DeviceEventCallback attach, DeviceEventCallback detach)
    : m_attach(attach)
    , m_detach(detach)
    , m_channel(*this)
{
}

FWUpdateLib::~FWUpdateLib()
{
    stopDownloadWorker();
    StopListening();
}

void FWUpdateLib::StartListening()
{
    // exchange returns the previous value, so only the call that turns false into true reaches
    // Listen(); repeated or concurrent calls return.
    if (m_listening.exchange(true))
        return;
    Listen();
}

void FWUpdateLib::StopListening()
{
    if (!m_listening.exchange(false))
        return;
    StopListen();
    // Zero counts are sent after StopListen, so the trouble callback's last report shows no
    // unusable readers.
    onReaderTrouble(0, 0, 0);
}

int FWUpdateLib::sendCommand(const char* text, CommandResponseCallback callback, int device)
{
    // Any channel result other than sent or reader gone becomes kRefused.
    switch (m_channel.send(text, callback, device)) {
    case TextCommandChannel::kSent: return kStarted;
    case TextCommandChannel::kReaderGone: return kReaderGone;
    default: return kRefused;
    }
}

std::optional<std::string> FWUpdateLib::getSerialNumber(int device)
{
    return GetSerialNumber(device);
}

std::optional<std::string> FWUpdateLib::getVersion(int device)
{
    return GetDeviceString(device, 1);
}

void FWUpdateLib::resetReader(int device)
{
    ResetReader(device);
}

void FWUpdateLib::onDeviceReady(int reader)
{
    if (m_attach)
        m_attach(reader);
}

void FWUpdateLib::onDeviceRemoved(int reader)
{
    m_channel.readerRemoved(reader);
    // The detach first, so the manager hears of the leaving before a download
    // waiting on this reader fails (as the reader's leaving, in either order).
    if (m_detach)
        m_detach(reader);
    flashReaderRemoved(reader);
}

void FWUpdateLib::CheckResponse(int reader)
{
    m_channel.collect(reader);
}

void FWUpdateLib::OnTextMessage(unsigned char*)
{
}

void FWUpdateLib::onReaderTrouble(int noAccess, int silent, int held)
{
    // Loaded once into a local, so a concurrent setReaderTroubleCallback cannot change the pointer
    // between the null test and the call.
    if (ReaderTroubleCallback callback = m_troubleCallback.load())
        callback(noAccess, silent, held);
}

void FWUpdateLib::onProgress(int percent, int reader)
{
    if (percent >= 100) {
        // Exchanging to null makes this or onFailure the only end report. It also frees the slot
        // for the next download's compare-exchange from null.
        if (UpgradeProgressCallback callback = m_progressCallback.exchange(nullptr))
            callback(100, 1, reader);
        return;
    }
    if (UpgradeProgressCallback callback = m_progressCallback.load())
        callback(percent, 2, reader);
}

void FWUpdateLib::onFailure(int error, int reader)
{
    if (UpgradeProgressCallback callback = m_progressCallback.exchange(nullptr))
        callback(error, 0, reader);
}

std::chrono::steady_clock::time_point FWUpdateLib::OnInputIdle()
{
    return m_channel.expire(std::chrono::steady_clock::now());
}

FWUpdateLib* CreateFWUpdateLib(DeviceEventCallback attach, DeviceEventCallback detach)
{
    // Built once and never destroyed: device-layer threads may still call in at exit.
    static FWUpdateLib* transport = new FWUpdateLib(attach, detach);
    return transport;
}
