#pragma once

// Test fixture for the simulated reader (tools/readersim/readersim.py).
//
// One SimReader object runs one simulator process, which can host several readers
// at once, each under its own serial number. The process lays its readers out under
// the ZIV_SYSFS_ROOT / ZIV_DEV_ROOT of the test process (the test main points them
// into the test's private folder), so the device access layer finds them as it finds
// real hidraw readers.
//
//   ryn::test::SimReader sim;
//   ASSERT_TRUE(sim.start());
//   ASSERT_TRUE(sim.plug("SN0001", {{"version", "2.2.9"}, {"uom", "1"}}));
//   ... run the code under test ...
//   ASSERT_TRUE(sim.waitForLogLine(R"(SN0001 CMD "\$uom\?")", 5000));
//   EXPECT_EQ(sim.state("SN0001", "brandname"), "Corvane Meridia");
//
// Reader state keys (see tools/readersim/README.md for all of them): version, kind,
// brandname, uom, marketlev, lang, langset, iopamp, sensor, event, bootver,
// new_version, ui_format, credit_window, channel, and "$name" keys for any other
// command of the reader's command table.
//
// Fault specs (same syntax as the simulator's --fault option), for example:
//   "unplug code:31 nth=20"     leave the bus when the 20th flash write arrives
//   "silent cmd:$sensor?"       never answer that command
//   "fail cmd:$langset?"        answer it with "CMD Fail"
//   "wrong-crc code:46"         report wrong section CRCs
//   "close code:24 nth=3"       close the connection mid-download
//   "never-credit"              never grant send credit
//   "malformed:oversize now"    send a frame with a length byte above 62 at once
//
// The process is the interpreter chosen at configure time (RYN_SIM_PYTHON: Debian's
// /usr/bin/python3, which has python3-cryptography for authorised readers; the
// python3 first on PATH may lack it; RYN_PYTHON overrides it at run time) running
// <source>/tools/readersim/readersim.py; its own messages go to stderr.log beside the
// frame log.
//
// Authorised readers (productId 0x4A27) need Options::keysFile: the raw development
// keys. They answer the serial-number request, authorise the host and seal session
// frames; handshake faults: "silent code:5", "silent auth:start",
// "silent auth:response", "wrong-mac auth:response", "swapped auth:response",
// "bad-mac code:N" (see tools/readersim/README.md). Patterns of waitForLogLine are Python regular expressions, matched
// against the log lines (tools/readersim/README.md shows their form).
//
// Threads: use one SimReader from one thread (the test's main thread). Every call
// runs a local Qt event loop while it waits for the simulator, so queued signals of
// the code under test are delivered meanwhile.

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QProcess;

namespace ryn::test {

// One line of the simulator's frame log, parsed.
struct SimLogLine
{
    double time = 0;      // CLOCK_MONOTONIC seconds (the clock of std::chrono::steady_clock)
    QString serial;       // reader the line belongs to
    QString tag;          // "H>R" (frame from host), "R>H" (frame to host), "CMD", "RSP", "EV"
    int code = -1;        // frames: message code (byte 0 & 63)
    int channel = 0;      // frames: channel bits (byte 0 >> 6)
    QByteArray payload;   // frames: payload bytes (only the first 8 of a briefly logged
                          // bulk frame: codes 17, 24, 31, 61; see fullFrameLog)
    int omitted = 0;      // frames: payload bytes left out of the log
    QString text;         // CMD/RSP/EV: the rest of the line (CMD/RSP text is JSON-quoted)
    QString raw;          // the whole line
    bool isFrame() const { return tag == QLatin1String("H>R") || tag == QLatin1String("R>H"); }
    bool fromHost() const { return tag == QLatin1String("H>R"); }
};

class SimReader
{
public:
    struct Options
    {
        bool paced = false;          // one 64-byte report per millisecond each way
        int latencyMs = 0;           // delay before each reply
        int restartDelayMs = -1;     // pause off the bus during a restart; -1: simulator default
        bool frameLog = true;        // log frames (false: only commands and events; benchmarks)
        bool fullFrameLog = false;   // log every byte of bulk data frames too
        QString stateDir;            // reader memory folder; empty: <testRoot>/readersim
        QString keysFile;            // raw development keys of authorised readers (--keys)
        QStringList extraArgs;       // further simulator command-line options
    };

    SimReader();
    explicit SimReader(Options options);
    ~SimReader(); // stops the process
    SimReader(const SimReader&) = delete;
    SimReader& operator=(const SimReader&) = delete;

    // Starts the simulator and waits until it is ready. False (with the reason in
    // lastError()) when python3 or the script cannot be started.
    bool start(int timeoutMs = 10000);
    // Unplugs every reader, saves their memory and ends the process.
    void stop();
    bool isRunning() const;

    // Plugs a reader. Its memory is loaded from the state folder when it has been
    // plugged before; the given keys then override it. The new hidraw name (for
    // example "hidraw0") goes to *hidraw when given. productId 0x4A27 plugs a reader
    // of the authorised kind (vendor 0x3C5D either way).
    bool plug(const QString& serial, const QMap<QString, QString>& initialState = {},
              QString* hidraw = nullptr, quint16 productId = 0x4A21);
    // Takes a reader off the bus. linkFirst: the class link goes first (the scan loses
    // it before I/O fails); otherwise connections are closed first (I/O error first).
    bool unplug(const QString& serial, bool linkFirst = true);
    // Leaves the bus, pauses (at least 1.2 s unless restartDelayMs says otherwise) and
    // comes back with the same serial number. Returns once the reader is gone; use
    // waitForLogLine("<serial> EV plug") to wait for its return.
    bool restart(const QString& serial);

    bool setState(const QString& serial, const QString& key, const QString& value);
    QString state(const QString& serial, const QString& key);
    QJsonObject stateAll(const QString& serial);

    // Adds a fault to the reader (see the spec syntax above); clearFaults drops all.
    bool injectFault(const QString& serial, const QString& spec);
    bool clearFaults(const QString& serial);

    // Pacing of all readers of this process.
    bool setPacing(bool paced, int latencyMs = 0);

    // The reader's flash memory (16 MiB, erased bytes 0xFF).
    bool writeFlash(const QString& serial, quint32 address, const QByteArray& data);
    QByteArray readFlash(const QString& serial, quint32 address, int length);
    // Puts the UI data area of a firmware image file into the reader's flash at its
    // UI data header location, as if that firmware's sections had been written.
    bool preloadUiData(const QString& serial, const QString& imagePath);

    // The frame log: all lines so far, parsed.
    QString frameLogPath() const;
    std::vector<SimLogLine> frameLog() const;
    // Frames of message code `code` the host sent (to `serial` only, when given), as
    // indexes into frameLog().
    std::vector<int> hostFrameIndexes(int code, const QString& serial = {}) const;
    // Commands the readers got (only `serial`, when given) whose JSON-quoted text
    // contains `contains`; all of them when it is empty.
    int commandCount(const QString& contains = {}, const QString& serial = {}) const;
    // Waits (running a local event loop) until a log line at index >= fromLine matches
    // the regular expression. Gives the line and its index when found.
    bool waitForLogLine(const QString& pattern, int timeoutMs, int fromLine = 0,
                        QString* line = nullptr, int* index = nullptr);
    // Number of lines in the frame log now (use as fromLine of a later wait).
    int logLineCount() const;

    // Runs a local event loop until cond() is true or the time is up; checks every
    // 10 ms. For conditions that depend on the simulator process or on files.
    static bool waitForCondition(const std::function<bool()>& cond, int timeoutMs);

    // Events the simulator pushed on its own (plug, unplug, restart, fault), as JSON.
    std::vector<QJsonObject> events() const;

    QString lastError() const;
    // Simulator's standard error output so far (its own log).
    QString stderrText() const;

    // Sends one raw control request (the JSON-lines protocol of the README) and
    // returns the reply object; {"ok":false,...} on time-out.
    QJsonObject request(QJsonObject req, int timeoutMs = 10000);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ryn::test
