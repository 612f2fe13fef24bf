#pragma once

#include "ZIVLog.h"

#include <string>

// The flat entry points of the device access layer. The host sets the log sink,
// enables session types, starts the layer with its callbacks and then locks,
// writes to and unlocks readers by their device id (1, 2, 3, ... for the life
// of the process; never given twice).
//
// Callbacks are plain functions; a null one is skipped. They run on the layer's
// threads without any of its locks held:
//   connect, disconnect          - event thread
//   read complete                - I/O thread
//   write complete               - the thread that called ZIVWriteToDevice
//   error                        - the thread that met the error

// Session types (ZIVSetSessionTypes, connect callback).
enum ZIVSessionType {
    ZIV_SESSION_PASSTHROUGH = 1,
    ZIV_SESSION_AUTHORISED = 3,
};

// Results of ZIVInterface::StartZIVInterface.
enum ZIVStartResult {
    ZIV_START_OK = 1,
    ZIV_START_NO_LOCK_FOLDER = -16,
    ZIV_START_FAILED = -17,
};

// sessionType, deviceId, payload length (62 for a pass-through session).
typedef void (*ZIVConnectCallback)(int sessionType, int deviceId, int payloadLength);
typedef void (*ZIVDisconnectCallback)(int deviceId);
// The report's data bytes (64 for a full report); valid during the call only.
typedef void (*ZIVReadCompleteCallback)(int deviceId, unsigned char* data, int length);
typedef void (*ZIVErrorCallback)(int deviceId, int code);
// status 0, or the errno of a failed write; data = the 64 data bytes written.
typedef void (*ZIVWriteCompleteCallback)(int deviceId, int status, unsigned char* data);

// Readers on the bus that cannot be used: noAccess readers whose node this user
// may not open, silent readers opened but without an answer to their first
// write. Called with both counts whenever one changes, one call at a time, on
// the thread that saw the change; the callback only hands the counts on (it
// must not call the layer). Nothing is called after StopZIVInterface.
typedef void (*ZIVReaderTroubleCallback)(int noAccess, int silent);
void ZIVSetReaderTroubleCallback(ZIVReaderTroubleCallback callback);

// Appends enabled session types: a 0-terminated list. The first value is taken
// only when it lies in 1..4 (else skipped); each later value ends the list when
// it is 0 or above 4. The list only grows.
void ZIVSetSessionTypes(int type, ...);

namespace ZIVInterface {

// Lets this process open readers even while the advisory lock file is held.
void DisableRynAdvisoryCheck();

// Creates the lock folder (or, with useResourceLocks false, switches lock files
// off for the process), removes stale lock files, starts the reader interfaces,
// the event thread, the I/O thread and the listener. Returns 1 (also when
// already started; the first callbacks are kept), -16 when the lock folder
// cannot be created, -17 when a thread of the layer could not be started.
int StartZIVInterface(ZIVConnectCallback cbConnect, ZIVDisconnectCallback cbDisconnect,
                      ZIVReadCompleteCallback cbReadComplete, ZIVErrorCallback cbError,
                      ZIVWriteCompleteCallback cbWriteComplete, bool useResourceLocks);

// The name of the reader's lock file ("hid#vid_3c5d&pid_4a21#<HID_UNIQ or HID_PHYS>"):
// the same for one physical reader at every plug, and so across its restarts, when
// the reader has a serial or port text; without either it names the plug only.
// Empty for an unknown or removed id.
std::string DeviceLockName(int deviceId);

} // namespace ZIVInterface

// Stops the listener, the event thread and the I/O thread and closes every
// reader without further callbacks: a Lock waiting on a reader, or authorising
// the host to it, ends (false; ZIV_LOCK_STOPPED), and the calls in flight on
// other threads are awaited (a callback may call Stop; its own call is not
// awaited). The layer can be started again.
void StopZIVInterface();

// Takes the reader's lock: its lock file and, for a hidraw node, an exclusive
// flock on the node itself. timeout 0: one attempt; n > 0: up to n more
// attempts a second apart; -1: until it is free, the reader is removed or the
// layer stops.
// Reports arrive (read complete) and writes go out only while it is held.
bool ZIVLockDevice(int deviceId, int timeout);

// Results of ZIVLockDeviceEx.
enum ZIVLockResult {
    ZIV_LOCK_TAKEN = 0,  // held by this process (also when it already was)
    ZIV_LOCK_HELD = 1,   // another process holds the lock file or the node, through every attempt
    ZIV_LOCK_GONE = 2,   // no such reader: unknown id, or removed before or during the wait
    ZIV_LOCK_FAILED = 3, // anything else: no session, or the authorised handshake failed
    ZIV_LOCK_STOPPED = 4, // StopZIVInterface closed the reader, during the call or before (since the
                          // last start): it did not leave
};
// ZIVLockDevice, saying why the lock was not taken.
ZIVLockResult ZIVLockDeviceEx(int deviceId, int timeout);
void ZIVUnlockDevice(int deviceId);

// Writes one report: report id 0 and `length` data bytes (0..64), zero-padded
// to 64. False for an unknown id, a length outside 0..64 or a failed write (the
// reader is then removed). While the reader is not locked nothing is sent and
// the result is false.
bool ZIVWriteToDevice(int deviceId, unsigned char* data, int length);

// Results of ZIVWriteToDeviceEx.
enum ZIVWriteResult {
    ZIV_WRITE_SENT = 0,
    ZIV_WRITE_GONE = 1,   // the reader left: removed before the write, or by its failure (a failed write removes it)
    ZIV_WRITE_FAILED = 2, // nothing sent, the reader still there (or closed by StopZIVInterface): a bad length,
                          // no lock, no session, an id never given, or a reader that stopped taking
                          // reports and was closed while it stays plugged (ZIVDeviceStillPlugged)
};
// ZIVWriteToDevice, saying whether a write that failed found its reader gone: the
// caller knows at once, before the reader's disconnect reaches it.
ZIVWriteResult ZIVWriteToDeviceEx(int deviceId, unsigned char* data, int length);

// True for a reader the layer closed after a failed read or write while it stays on
// the bus (its node and sysfs entry are still there): from before its disconnect
// callback until the listener sees it leave, or the layer stops. Such a reader is
// not offered again while it stays plugged. False for every other id: attached,
// left, unknown, closed by StopZIVInterface. Any thread, also a disconnect callback.
bool ZIVDeviceStillPlugged(int deviceId);
