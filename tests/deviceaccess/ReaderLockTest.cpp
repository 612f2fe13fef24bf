// Two copies of a program that serve readers, each a process of its own, meet one
// reader whose node is a character device (a pseudo-terminal's slave reached
// through the reader's node name). Whatever is in the lock folder, only one copy
// holds the reader at a time, and a copy that lets go, or dies, frees it.
#include "PseudoTerminal.h"
#include "SimBus.h"
#include "TestEnv.h"
#include "TestHost.h"
#include "ZIVInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One copy (ReaderCopy.cpp), driven through its standard input and output. Run
// by root it has no capabilities, so it meets file modes as a user does.
class Copy {
public:
    explicit Copy(bool lockFiles)
    {
        std::vector<std::string> args;
        if (::geteuid() == 0)
            args = {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"};
        args.push_back(RYN_READER_COPY_PATH);
        if (!lockFiles)
            args.push_back("--no-lock-files");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int toCopy[2], fromCopy[2];
        if (::pipe2(toCopy, O_CLOEXEC) != 0)
            return;
        if (::pipe2(fromCopy, O_CLOEXEC) != 0) {
            ::close(toCopy[0]);
            ::close(toCopy[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toCopy[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromCopy[1], 1);
        if (::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toCopy[0]);
        ::close(fromCopy[1]);
        m_in = toCopy[1];
        m_out = fromCopy[0];
    }
    ~Copy()
    {
        kill();
        ::close(m_in);
        ::close(m_out);
    }

    // The copy's next line, "<ended>" when it closed its output, or "<no answer>".
    std::string line()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string text = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return "<no answer>";
            struct pollfd ready = {m_out, POLLIN, 0};
            if (::poll(&ready, 1, int(left.count())) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "<ended>";
            m_buffer.append(chunk, size_t(n));
        }
    }

    std::string ask(const std::string& command)
    {
        const std::string text = command + "\n";
        if (::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
            return "<not sent>";
        return line();
    }

    // SIGKILL: the kernel closes the copy's descriptors, as after a crash.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Another user's file the copies may not open: given away by root, else mode 0.
void plantForeignFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
    if (::geteuid() == 0)
        ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534)) << path;
    else
        ASSERT_EQ(0, ::chmod(path.c_str(), 0)) << path;
}

// 0 when another open description of the node may take its flock now (given
// back at once), else the error.
int nodeLockError(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno;
    ::flock(fd, LOCK_UN);
    return 0;
}

} // namespace

TEST(ReaderLock, OnlyOneCopyHoldsTheReaderWhateverTheLockFolderHolds)
{
    ::signal(SIGPIPE, SIG_IGN); // a copy that died must not end the test
    PseudoTerminal device;
    ASSERT_FALSE(device.slave().empty());
    SimReader::Options options;
    options.deferNode = true;
    SimBus bus;
    auto reader = bus.plug(options);
    ASSERT_EQ(0, ::symlink(device.slave().c_str(), reader->node().c_str()));

    const std::string root = ryn::test::testRoot();
    for (const std::string& path : {reader->lockFile(), root + "/locks/kiv_ryn_advisory",
                                    root + "/ipc/Global_TarsinFirmwareUpgradeLock"})
        plantForeignFile(path);

    const struct {
        const char* what;
        bool lockFiles;
    } cases[] = {{"lock files another user planted", true}, {"lock files switched off", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Copy first(c.lockFiles);
        ASSERT_EQ("connected", first.line());
        ASSERT_EQ("taken", first.ask("lock"));
        Copy second(c.lockFiles);
        ASSERT_EQ("connected", second.line());
        EXPECT_EQ("held", second.ask("lock"));

        EXPECT_EQ("unlocked", first.ask("unlock"));
        EXPECT_EQ("taken", second.ask("lock"));
        EXPECT_EQ("held", first.ask("lock"));
        second.kill();
        EXPECT_EQ("taken", first.ask("lock")) << "a holder that died frees the reader";
    }
}

// The flock on a reader's own node goes with the reader: another program may
// take it as soon as the reader left, or the layer stopped.
TEST(ReaderLock, NodeLockIsFreeAfterAnUnplugAndAfterTheStop)
{
    const std::chrono::seconds kLong(10);
    ASSERT_EQ(ZIV_START_OK, testhost::start());
    SimBus bus;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "after the stop" : "after an unplug");
        PseudoTerminal device;
        ASSERT_FALSE(device.slave().empty());
        SimReader::Options options;
        options.serial = stop ? "SNSTOP" : "SNUNPLUG";
        options.deferNode = true;
        auto reader = bus.plug(options);
        ASSERT_EQ(0, ::symlink(device.slave().c_str(), reader->node().c_str()));
        const int id = testhost::waitConnect(kLong);
        ASSERT_NE(0, id);
        ASSERT_TRUE(ZIVLockDevice(id, 0));
        const int node = device.openSlave();
        ASSERT_GE(node, 0);
        EXPECT_EQ(EWOULDBLOCK, nodeLockError(node)) << "the layer holds the node";
        if (stop) {
            testhost::stop();
        } else {
            reader->unplug();
            EXPECT_TRUE(testhost::waitDisconnect(id, kLong));
        }
        EXPECT_EQ(0, nodeLockError(node));
        ::close(node);
    }
}
