// The SimReader fixture: a simulator process driven over its control channel,
// seen through the seam as the device layer sees it.

#include "SimReader.h"
#include "TestEnv.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

using ryn::test::SimLogLine;
using ryn::test::SimReader;

// Joins a seam root from the environment with a relative path: ZIV_DEV_ROOT and "hidraw0" give
// "<root>/dev/hidraw0".
QString seamPath(const char* var, const QString& rest)
{
    return QString::fromLocal8Bit(qgetenv(var)) + QLatin1Char('/') + rest;
}

// Connects to a device node and exchanges raw reports, as the hidraw layer would.
class RawHost
{
public:
    explicit RawHost(const QString& node)
    {
        // SOCK_SEQPACKET keeps message boundaries, so each recv returns exactly one report.
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = node.toLocal8Bit();
        // Copies at most sizeof - 1 bytes, so the zero-initialised struct keeps sun_path
        // terminated.
        std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        // A five-second receive time-out makes receiveCode return -1 instead of blocking when the
        // reader stays silent.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~RawHost() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(int code)
    {
        // The buffer is 65 bytes: a leading report number 0, as hidraw writes take it, then the
        // 64-byte report whose byte 0 is the code.
        unsigned char report[65] = {0, static_cast<unsigned char>(code), 0};
        ::send(fd_, report, sizeof(report), MSG_NOSIGNAL);
    }
    int receiveCode()
    {
        unsigned char report[64];
        const ssize_t n = ::recv(fd_, report, sizeof(report), 0);
        // Anything other than a full 64-byte report, including a time-out, gives -1.
        return n == 64 ? (report[0] & 63) : -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(SimReaderFixture, PlugsSetsStateAndLogsFrames)
{
    SimReader sim;
    ASSERT_TRUE(sim.start()) << sim.lastError().toStdString();
    QString hidraw;
    ASSERT_TRUE(sim.plug("SNFIX1", {{"version", "2.1.2"}, {"uom", "0"}}, &hidraw))
        << sim.lastError().toStdString();
    EXPECT_TRUE(QFileInfo(seamPath("ZIV_SYSFS_ROOT", "class/hidraw/" + hidraw)).exists());
    EXPECT_EQ(sim.state("SNFIX1", "version"), "2.1.2");
    EXPECT_TRUE(sim.setState("SNFIX1", "uom", "255"));
    EXPECT_EQ(sim.state("SNFIX1", "uom"), "255");
    // setState rejects a value outside what the key accepts: 255 is kept, 256 is refused.
    EXPECT_FALSE(sim.setState("SNFIX1", "uom", "256"));
    // An unknown fault kind is refused rather than ignored.
    EXPECT_FALSE(sim.injectFault("SNFIX1", "explode now"));

    RawHost host(seamPath("ZIV_DEV_ROOT", hidraw));
    ASSERT_TRUE(host.connected());
    host.send(4);
    EXPECT_EQ(host.receiveCode(), 52);
    // The trailing $ anchors the end of the line, so the reply's logged payload must be exactly
    // the one byte 04.
    ASSERT_TRUE(sim.waitForLogLine(R"(SNFIX1 R>H 52 0 04$)", 5000));

    const std::vector<SimLogLine> log = sim.frameLog();
    int pings = 0;
    for (const SimLogLine& line : log) {
        if (line.isFrame() && line.fromHost() && line.code == 4)
            ++pings;
    }
    EXPECT_EQ(pings, 1);
    // A pattern that never appears makes waitForLogLine return false once its 50 ms are up.
    EXPECT_FALSE(sim.waitForLogLine("never written", 50));
}

TEST(SimReaderFixture, RestartComesBackWithSameSerialAndMemory)
{
    SimReader::Options options;
    options.restartDelayMs = 50;
    SimReader sim(options);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.plug("SNFIX2", {{"lang", "17"}}));
    // The line count is taken before the restart, so the wait below skips the plug event from the
    // first plug.
    const int from = sim.logLineCount();
    ASSERT_TRUE(sim.restart("SNFIX2"));
    ASSERT_TRUE(sim.waitForLogLine("SNFIX2 EV plug ", 5000, from));
    EXPECT_EQ(sim.state("SNFIX2", "lang"), "17");
    // The reader's memory counts its restarts; one restart gives "1".
    EXPECT_EQ(sim.state("SNFIX2", "restarts"), "1");

    // A second simulator process finds the reader's memory again.
    sim.stop();
    // A new process uses the same default state folder, so it finds the memory that stop saved.
    SimReader again;
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.plug("SNFIX2"));
    EXPECT_EQ(again.state("SNFIX2", "lang"), "17");
    ASSERT_TRUE(again.unplug("SNFIX2"));
    // A reader that is no longer plugged cannot be restarted.
    EXPECT_FALSE(again.restart("SNFIX2"));
}

} // namespace
