/*
 * Runs the reader simulator as a Python child process and talks to it through a line protocol.
 * Each request is a compact JSON object carrying a fresh id, written to the child's standard
 * input. readOutput splits standard output into lines. Objects with an id are stored as replies,
 * other objects are stored as events, and the "ready" event marks a finished start. runUntil spins
 * a local event loop woken by output, exit or a deadline, so a blocking call still lets the test's
 * own objects run. The typed methods wrap "op" requests and report the reply's "ok". The frame log
 * is a file written by the simulator and parsed on demand.
 */
#include "SimReader.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <atomic>

namespace ryn::test {

struct SimReader::Impl
{
    Options options;
    QProcess process;
    QByteArray pending;             // standard output not yet ended by a line feed
    // Replies wait here until the request with that id takes them.
    QMap<int, QJsonObject> replies; // answers by request id
    std::vector<QJsonObject> events;
    bool ready = false;
    // Ids start at 1 and only grow, so a late reply cannot be taken by a newer request.
    int nextId = 1;
    QString folder;                 // this instance's files (frame log, stderr)
    QString error;

    void readOutput();
    bool runUntil(const std::function<bool()>& done, int timeoutMs);
};

namespace {

// Shared by all instances, so each instance gets its own folder, starting at readersim-1.
std::atomic<int> g_instances{0};

QString pythonProgram()
{
    const QByteArray custom = qgetenv("RYN_PYTHON");
    // RYN_PYTHON overrides the interpreter chosen at build time.
    return custom.isEmpty() ? QStringLiteral(RYN_SIM_PYTHON) : QString::fromLocal8Bit(custom);
}

QString scriptPath()
{
    return QString::fromStdString(sourceDir()) + QStringLiteral("/tools/readersim/readersim.py");
}

} // namespace

void SimReader::Impl::readOutput()
{
    pending += process.readAllStandardOutput();
    int end;
    // Only complete lines are handled. From "{a}\n{b" the first object is parsed and "{b" waits
    // for more bytes.
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        // A line that is not a JSON object gives an empty object, and that empty object is
        // dropped.
        const QJsonObject obj = QJsonDocument::fromJson(line).object();
        if (obj.contains(QStringLiteral("id")))
            replies.insert(obj.value(QStringLiteral("id")).toInt(-1), obj);
        else if (!obj.isEmpty()) {
            if (obj.value(QStringLiteral("event")).toString() == QLatin1String("ready"))
                ready = true;
            events.push_back(obj);
        }
    }
}

// Runs a local event loop until done() or the time-out; woken by simulator output.
bool SimReader::Impl::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Output already buffered is handled first, so a condition that is already met returns without
    // a loop.
    readOutput();
    if (done())
        return true;
    // A dead process cannot make progress, so the call fails at once.
    if (process.state() == QProcess::NotRunning)
        return false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Connected with &loop as context, so the connection ends when the loop goes out of scope.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        readOutput();
        if (done())
            loop.quit();
    });
    QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
    // Picks up output that came in together with the exit or the deadline before the final check.
    readOutput();
    return done();
}

SimReader::SimReader() : SimReader(Options{}) {}

SimReader::SimReader(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    const QString root = QString::fromStdString(testRoot());
    d->folder = QStringLiteral("%1/readersim-%2").arg(root).arg(++g_instances);
    // Without a chosen state directory, all instances share root/readersim.
    if (d->options.stateDir.isEmpty())
        d->options.stateDir = root + QStringLiteral("/readersim");
}

SimReader::~SimReader() { stop(); }

bool SimReader::start(int timeoutMs)
{
    // A running simulator is kept, so start may be called more than once.
    if (isRunning())
        return true;
    QDir().mkpath(d->folder);
    QStringList args{scriptPath(), QStringLiteral("--control"), QStringLiteral("--state-dir"),
                     d->options.stateDir};
    args << QStringLiteral("--frame-log") << frameLogPath();
    if (!d->options.frameLog)
        args << QStringLiteral("--no-frames");
    if (d->options.fullFrameLog)
        args << QStringLiteral("--full-frame-log");
    if (d->options.paced)
        args << QStringLiteral("--pace");
    if (d->options.latencyMs > 0)
        args << QStringLiteral("--latency-ms") << QString::number(d->options.latencyMs);
    if (d->options.restartDelayMs >= 0)
        args << QStringLiteral("--restart-delay-ms") << QString::number(d->options.restartDelayMs);
    if (!d->options.keysFile.isEmpty())
        args << QStringLiteral("--keys") << d->options.keysFile;
    args << d->options.extraArgs;

    // Clears leftovers from an earlier process, so its ready event or partial line cannot count
    // for this one.
    d->ready = false;
    d->pending.clear();
    // Appends, so stderr.log keeps the output of every start of this instance.
    d->process.setStandardErrorFile(d->folder + QStringLiteral("/stderr.log"),
                                    QIODevice::Append);
    d->process.start(pythonProgram(), args);
    if (!d->process.waitForStarted(timeoutMs)) {
        d->error = QStringLiteral("cannot start %1: %2").arg(pythonProgram(),
                                                             d->process.errorString());
        return false;
    }
    // The same timeoutMs applies again here, so a start can take up to twice that long.
    if (!d->runUntil([this] { return d->ready; }, timeoutMs)) {
        d->error = QStringLiteral("simulator not ready: %1").arg(stderrText());
        stop();
        return false;
    }
    return true;
}

void SimReader::stop()
{
    if (d->process.state() == QProcess::NotRunning)
        return;
    // Asks the simulator to quit, closes its input, and kills it only if it has not exited within
    // 5 s.
    QJsonObject quit{{QStringLiteral("op"), QStringLiteral("quit")}};
    request(quit, 5000);
    d->process.closeWriteChannel();
    if (!d->process.waitForFinished(5000)) {
        d->process.kill();
        d->process.waitForFinished(2000);
    }
}

bool SimReader::isRunning() const { return d->process.state() != QProcess::NotRunning; }

QJsonObject SimReader::request(QJsonObject req, int timeoutMs)
{
    if (!isRunning()) {
        d->error = QStringLiteral("simulator is not running");
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), d->error}};
    }
    // The id is added to the request itself, and the reply that carries it is matched back to this
    // call.
    const int id = d->nextId++;
    req.insert(QStringLiteral("id"), id);
    d->process.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + '\n');
    d->process.waitForBytesWritten(timeoutMs);
    // On time-out an error object comes back, and a reply arriving later stays in replies.
    if (!d->runUntil([this, id] { return d->replies.contains(id); }, timeoutMs)) {
        d->error = QStringLiteral("no reply to %1").arg(req.value(QStringLiteral("op")).toString());
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), d->error}};
    }
    const QJsonObject reply = d->replies.take(id);
    // Only a reply with a false "ok" updates lastError.
    if (!reply.value(QStringLiteral("ok")).toBool())
        d->error = reply.value(QStringLiteral("error")).toString();
    return reply;
}

namespace {
// A reply without "ok" counts as a failure.
bool ok(const QJsonObject& reply) { return reply.value(QStringLiteral("ok")).toBool(); }

QJsonObject op(const char* name, const QString& serial)
{
    return {{QStringLiteral("op"), QLatin1String(name)}, {QStringLiteral("serial"), serial}};
}
} // namespace

bool SimReader::plug(const QString& serial, const QMap<QString, QString>& initialState,
                     QString* hidraw, quint16 productId)
{
    QJsonObject state;
    for (auto it = initialState.begin(); it != initialState.end(); ++it)
        state.insert(it.key(), it.value());
    QJsonObject req = op("plug", serial);
    req.insert(QStringLiteral("state"), state);
    // The product id is sent as bare hex text, so 0x1a2b becomes "1a2b".
    req.insert(QStringLiteral("product"), QString::number(productId, 16));
    const QJsonObject reply = request(req);
    // Filled even on failure, in which case it is empty.
    if (hidraw)
        *hidraw = reply.value(QStringLiteral("hidraw")).toString();
    return ok(reply);
}

bool SimReader::unplug(const QString& serial, bool linkFirst)
{
    QJsonObject req = op("unplug", serial);
    req.insert(QStringLiteral("order"), linkFirst ? QStringLiteral("link-first")
                                                  : QStringLiteral("io-first"));
    return ok(request(req));
}

bool SimReader::restart(const QString& serial) { return ok(request(op("restart", serial))); }

bool SimReader::setState(const QString& serial, const QString& key, const QString& value)
{
    QJsonObject req = op("set", serial);
    req.insert(QStringLiteral("key"), key);
    req.insert(QStringLiteral("value"), value);
    return ok(request(req));
}

QString SimReader::state(const QString& serial, const QString& key)
{
    QJsonObject req = op("get", serial);
    req.insert(QStringLiteral("key"), key);
    // A failed request gives an empty string, the same as an empty value.
    return request(req).value(QStringLiteral("value")).toString();
}

QJsonObject SimReader::stateAll(const QString& serial)
{
    return request(op("state", serial)).value(QStringLiteral("state")).toObject();
}

bool SimReader::injectFault(const QString& serial, const QString& spec)
{
    QJsonObject req = op("fault", serial);
    req.insert(QStringLiteral("spec"), spec);
    return ok(request(req));
}

bool SimReader::clearFaults(const QString& serial) { return ok(request(op("clear_faults", serial))); }

bool SimReader::setPacing(bool paced, int latencyMs)
{
    return ok(request({{QStringLiteral("op"), QStringLiteral("pacing")},
                       {QStringLiteral("paced"), paced},
                       {QStringLiteral("latency_ms"), latencyMs}}));
}

bool SimReader::writeFlash(const QString& serial, quint32 address, const QByteArray& data)
{
    QJsonObject req = op("flash_write", serial);
    // Widened to qint64, so addresses of 2^31 and above stay positive in JSON.
    req.insert(QStringLiteral("address"), qint64(address));
    req.insert(QStringLiteral("data"), QString::fromLatin1(data.toBase64()));
    // Flash operations get 60 s instead of the default wait.
    return ok(request(req, 60000));
}

QByteArray SimReader::readFlash(const QString& serial, quint32 address, int length)
{
    QJsonObject req = op("flash_read", serial);
    req.insert(QStringLiteral("address"), qint64(address));
    req.insert(QStringLiteral("length"), length);
    const QJsonObject reply = request(req, 60000);
    return QByteArray::fromBase64(reply.value(QStringLiteral("data")).toString().toLatin1());
}

bool SimReader::preloadUiData(const QString& serial, const QString& imagePath)
{
    QJsonObject req = op("preload_ui", serial);
    req.insert(QStringLiteral("path"), imagePath);
    return ok(request(req, 60000));
}

QString SimReader::frameLogPath() const { return d->folder + QStringLiteral("/frames.log"); }

std::vector<SimLogLine> SimReader::frameLog() const
{
    std::vector<SimLogLine> lines;
    QFile file(frameLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QString raw = QString::fromUtf8(file.readLine()).trimmed();
        const QStringList parts = raw.split(QLatin1Char(' '));
        // A line needs at least time, serial, tag and one more field; shorter lines are skipped.
        if (parts.size() < 4)
            continue;
        SimLogLine line;
        line.raw = raw;
        line.time = parts[0].toDouble();
        line.serial = parts[1];
        line.tag = parts[2];
        // Frame fields are time, serial, tag, code, channel and payload.
        if (line.isFrame() && parts.size() >= 6) {
            line.code = parts[3].toInt();
            line.channel = parts[4].toInt();
            // Bulk frames may be logged briefly: "<first bytes>+<bytes left out>".
            const QString hex = parts[5].section(QLatin1Char('+'), 0, 0);
            // "0a0b+120" gives the payload bytes 0a 0b and 120 omitted bytes; without a '+', the
            // omitted count is 0.
            line.omitted = parts[5].section(QLatin1Char('+'), 1, 1).toInt();
            // "-" stands for an empty payload.
            if (hex != QLatin1String("-"))
                line.payload = QByteArray::fromHex(hex.toLatin1());
        } else {
            // For other lines, the text is everything from the fourth field on.
            line.text = raw.section(QLatin1Char(' '), 3);
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<int> SimReader::hostFrameIndexes(int code, const QString& serial) const
{
    std::vector<int> at;
    const std::vector<SimLogLine> lines = frameLog();
    for (size_t i = 0; i < lines.size(); ++i) {
        const SimLogLine& line = lines[i];
        // The indexes refer to the whole parsed log, so they can be compared with positions taken
        // from frameLog.
        if (line.fromHost() && line.code == code && (serial.isEmpty() || line.serial == serial))
            at.push_back(static_cast<int>(i));
    }
    return at;
}

int SimReader::commandCount(const QString& contains, const QString& serial) const
{
    int n = 0;
    for (const SimLogLine& line : frameLog()) {
        if (line.tag == QLatin1String("CMD") && (contains.isEmpty() || line.text.contains(contains))
            && (serial.isEmpty() || line.serial == serial))
            ++n;
    }
    return n;
}

bool SimReader::waitForLogLine(const QString& pattern, int timeoutMs, int fromLine, QString* line,
                               int* index)
{
    // The simulator does the waiting. The reply gets 5 s more than the simulator's own limit, so
    // its no-match answer can arrive before the local time-out.
    const QJsonObject reply = request({{QStringLiteral("op"), QStringLiteral("wait_log")},
                                       {QStringLiteral("pattern"), pattern},
                                       {QStringLiteral("timeout_ms"), timeoutMs},
                                       {QStringLiteral("from"), fromLine}},
                                      timeoutMs + 5000);
    if (!ok(reply))
        return false;
    if (line)
        *line = reply.value(QStringLiteral("line")).toString();
    if (index)
        *index = reply.value(QStringLiteral("index")).toInt();
    return true;
}

int SimReader::logLineCount() const
{
    // request updates the id counter, the reply map and lastError, so the const method casts the
    // const away.
    return const_cast<SimReader*>(this)
        ->request({{QStringLiteral("op"), QStringLiteral("log_count")}})
        .value(QStringLiteral("count"))
        .toInt();
}

// Checks cond, then runs the event loop for at most 10 ms at a time; with 3 ms left, the slice is
// 3 ms.
bool SimReader::waitForCondition(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(std::min<qint64>(left, 10)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

std::vector<QJsonObject> SimReader::events() const
{
    // Reads pending output first, so events that have arrived are included without a request.
    d->readOutput();
    return d->events;
}

QString SimReader::lastError() const { return d->error; }

QString SimReader::stderrText() const
{
    // The log holds the output of every start of this instance, because start appends to it.
    QFile file(d->folder + QStringLiteral("/stderr.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace ryn::test
