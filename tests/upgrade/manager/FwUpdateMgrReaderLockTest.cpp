// The reader's lock over the whole stack against the simulated reader: the last
// request of a failed download still reaches the reader before the attempt lets go
// of it, a reader another program holds ends a start at once with its own cause,
// as does one that program takes while it restarts (another reader it holds does
// not), and the service requests only try the lock once.

#include "SimStack.h"

#include "upgrade/DeviceUpgradeInfo.h"


#include "HoldingProcess.h"
#include "LockHolderProcess.h"

#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace mgrtest;

namespace {

// Another program that waits for a lock file's lock and holds it from the moment
// it is free; the alarm only ends it should the test hang.
class LockWaiter : public ryn::test::HoldingProcess
{
public:
    explicit LockWaiter(const QByteArray& path)
        : HoldingProcess([&path] {
              ::alarm(120); // its default action ends a wait that lasts too long
              const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
              struct flock range = {};
              range.l_type = F_WRLCK;
              range.l_whence = SEEK_SET;
              range.l_start = 1;
              range.l_len = 10;
              return fd >= 0 && ::fcntl(fd, F_OFD_SETLKW, &range) == 0;
          })
    {
    }
};

class ReaderLockTest : public ::testing::Test, protected SimStack
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startStack());
        plugReader(kSerial, {{"version", "2.2.13"}});
    }

    void TearDown() override { stopStack(); }

    bool start()
    {
        mgr->setTargetDeviceInfo();
        return mgr->updateTargetDeviceFirmware(false);
    }

    const QString kSerial = QStringLiteral("SNL0001");
    const QString kLockName = QStringLiteral("hid#vid_3c5d&pid_4a21#snl0001");
};

// The reader answers the last firmware record with a bad status: the attempt fails
// with the flash layer's CRC cause, and the reset carrying the last record still
// reaches the reader, which restarts and comes back as a reader of its own.
TEST_F(ReaderLockTest, BadLastRecordStatusStillResetsTheReader)
{
    ASSERT_TRUE(sim->injectFault(kSerial, QStringLiteral("bad-status code:25")));
    ASSERT_TRUE(start());
    ASSERT_TRUE(rec->waitFinished(1, 60000));
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getFwCause(), 6);

    ASSERT_TRUE(sim->waitForLogLine(kSerial + QStringLiteral(" EV restart"), 10000)) << "the reader never reset";
    const std::vector<int> last = sim->hostFrameIndexes(25);
    const std::vector<int> resets = sim->hostFrameIndexes(19);
    ASSERT_EQ(last.size(), 1u);
    ASSERT_FALSE(resets.empty());
    EXPECT_GT(resets.back(), last.front()) << "the reset follows the last record";
    EXPECT_FALSE(log.contains("Unable to reset firmware"));

    // Back from its restart the reader is judged afresh, as one plugged in again.
    ASSERT_TRUE(rec->waitAttached(3)); // first plug, after the bootloader, after this reset
    const QList<int> ids = mgr->getDeviceIds();
    ASSERT_EQ(ids.size(), 1);
    const FwUpdateMgr::DeviceInfoPtr record = mgr->getDeviceInfo(ids.first());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->upgradable || record->upToDate);
}

// Another program holds the reader: the start ends as soon as the lock's tries are
// spent, with its own cause, and nothing is sent to the reader.
TEST_F(ReaderLockTest, ReaderHeldElsewhereEndsTheStartWithItsCause)
{
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(kLockName));
    const int commandsBefore = sim->commandCount();
    const int sentBefore = log.count(QStringLiteral("Sending command"));
    ASSERT_TRUE(start());
    ASSERT_TRUE(rec->waitFinished());
    // Ended by the refused lock: the attempt never got as far as its first query,
    // whose reply time-out would otherwise have ended it.
    EXPECT_FALSE(log.contains("Start update by requesting brandname")) << "the attempt went on without the lock";
    EXPECT_EQ(log.count(QStringLiteral("Sending command")), sentBefore);
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), SW_UNKNOWN);
    EXPECT_EQ(mgr->getPossibleIssue(), "Reader in use by another program");
    EXPECT_TRUE(log.contains("ERROR", "reader in use by another program"));
    EXPECT_EQ(mgr->getState(), UP_STATE_IDLE);
    EXPECT_EQ(sim->commandCount(), commandsBefore) << "nothing may reach a reader another program holds";

    // Once the other program lets go, the next start runs.
    holder.stop();
    ASSERT_TRUE(start());
    ASSERT_TRUE(sim->waitForLogLine(kSerial + QStringLiteral(R"( CMD "\$brandname\?")"), 20000));
    EXPECT_TRUE(mgr->abortAttempt(QStringLiteral("test over")));
}

// Another program takes the reader's lock while the reader restarts after its
// bootloader: the reader comes back but is not served, and the reconnect wait ends
// with the in-use cause, as a start whose lock is held does, not as a reader that
// never came back. Once that program lets go the reader is served.
TEST_F(ReaderLockTest, ReaderTakenDuringItsRestartEndsWithTheInUseCause)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(sim->waitForLogLine(kSerial + QStringLiteral(R"( CMD "\$brandname\?")"), 20000));
    // Waits while the attempt holds the lock; takes it when the restart frees it.
    LockWaiter other(qgetenv("ZIV_LOCK_DIR") + '/' + kLockName.toUtf8());
    ASSERT_TRUE(other.holds()) << "the reader's lock was never freed";
    ASSERT_TRUE(rec->waitFinished(1, 20000));
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), SW_UNKNOWN);
    EXPECT_EQ(mgr->getPossibleIssue(), "Reader in use by another program");
    EXPECT_TRUE(log.contains("ERROR", "Reader back from its restart, but another program holds its lock"));
    EXPECT_FALSE(log.contains("Reader failed to reconnect"));
    EXPECT_FALSE(log.contains("ERROR", "unlockFirmwareUpgradeLock")) << "a reader that left holds no lock of ours";
    EXPECT_EQ(mgr->getReadersHeldElsewhere(), 1);

    other.release();
    ASSERT_TRUE(rec->waitAttached(2)) << "the reader was not served once free";
    EXPECT_EQ(mgr->getReadersHeldElsewhere(), 0);
}

// Another program holds another reader on the bus while the target never comes back
// from its restart: that reader is not the target, and the wait ends as for a
// reader that failed to reconnect.
TEST_F(ReaderLockTest, OtherReaderHeldWhileTheTargetStaysAwayEndsWithTheReconnectTimeout)
{
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("hid#vid_3c5d&pid_4a21#snl0002")));
    ASSERT_TRUE(sim->plug(QStringLiteral("SNL0002"))) << qPrintable(sim->lastError());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mgr->getReadersHeldElsewhere() == 1; }, 10000));
    ASSERT_TRUE(sim->injectFault(kSerial, QStringLiteral("unplug code:19 nth=1"))); // leaves at its first reset
    ASSERT_TRUE(start());
    ASSERT_TRUE(rec->waitFinished(1, 30000));
    EXPECT_EQ(rec->finished, std::vector<int>{RESULT_FAILURE});
    EXPECT_EQ(mgr->getSwCause(), SW_RECONNECT_TIMEOUT);
    EXPECT_EQ(mgr->getPossibleIssue(), "Reader failed to reconnect");
    EXPECT_TRUE(log.contains("ERROR", "Reader failed to reconnect"));
    EXPECT_FALSE(log.contains("Reader back from its restart"));
    EXPECT_EQ(mgr->getReadersHeldElsewhere(), 1) << "the Connect page still counts the other reader";
}

// The service dialog's requests run on the GUI thread: they try the lock once and
// are refused, sending nothing, while another program holds the reader. A take
// that waited would spend the ten one-second tries (scaled) before its refusal.
TEST_F(ReaderLockTest, ServiceRequestsNeverWaitForTheLock)
{
    LockHolderProcess holder;
    ASSERT_TRUE(holder.start(kLockName));
    const int id = mgr->getDeviceIds().value(0);
    const size_t resetsBefore = sim->hostFrameIndexes(19).size();

    // The device layer logs which take it makes: one attempt, or the waiting take.
    const QString waitingTake = QStringLiteral("Wait lock ") + kLockName + QStringLiteral(" lock");
    const QString oneAttempt = QStringLiteral("lock_resource - lock ") + kLockName + QStringLiteral(" lock");
    const int waitsBefore = log.count(waitingTake);
    const int attemptsBefore = log.count(oneAttempt);
    EXPECT_FALSE(mgr->takeServiceLock(id));
    EXPECT_EQ(mgr->rebootDevice(id), 0);
    EXPECT_EQ(log.count(waitingTake), waitsBefore) << "the GUI thread waited for the lock";
    EXPECT_EQ(log.count(oneAttempt), attemptsBefore + 2) << "each request tries the lock once";
    EXPECT_EQ(sim->hostFrameIndexes(19).size(), resetsBefore);

    holder.stop();
    EXPECT_TRUE(mgr->takeServiceLock(id));
    EXPECT_TRUE(mgr->releaseServiceLock(id));
}

} // namespace
