// The logger: line format, level filter, function names, rotation and the file.

#include "base/QsLog.h"
#include "base/QsLogDest.h"
#include "base/QsLogDestFile.h"

#include "LogCapture.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace QsLogging;

namespace {

using ryn::test::freshFolder;
using ryn::test::LogCapture;
using ryn::test::modeOf;
using ryn::test::readFile;

// Tests the QsLog logger: the shape of a line, the level filter, function names taken from
// signatures, whole lines under concurrent writers, size-based rotation and the file destination's
// refusal of files it must not write. LogCapture collects the formatted lines. StderrCapture
// points descriptor 2 at a file to catch what the file destination prints when it cannot use its
// log. Rotation rules are checked first on FakeFolder, an in-memory set of names, then through
// makeFileDestination on real files in fresh folders. logFromFreeFunction gives lines a known
// free-function name for the patterns to match.
void logFromFreeFunction(const QString& text) { QLOG_INFO() << qUtf8Printable(text); }

// What the code under test writes to standard error while it lives.
class StderrCapture
{
public:
    // Standard error is flushed before the swap so earlier buffered output reaches the real
    // stream. dup keeps the original descriptor and dup2 puts the file in its place. The extra
    // descriptor is then closed, since descriptor 2 now refers to the file.
    StderrCapture() : m_path(freshFolder("stderr") + QStringLiteral("/err.txt"))
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Restores first, which flushes stderr into the file, so the read sees every byte. Output
    // after this call goes to the real standard error again.
    QString text()
    {
        restore();
        return QString::fromLocal8Bit(readFile(m_path));
    }

private:
    void restore()
    {
        // A negative m_saved means already restored, so text() followed by the destructor restores
        // once and never dup2s a closed descriptor.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

} // namespace

TEST(LogLine, HasLevelUtcTimeFunctionAndMessage)
{
    LogManager::instance().setLevel(InfoLevel);
    LogCapture capture(InfoLevel);
    logFromFreeFunction(QStringLiteral("Logging to /tmp/x"));
    ASSERT_EQ(capture.lines().size(), 1);
    // The level text is padded to five characters and followed by a space, hence two blanks after
    // INFO. Then come the time with milliseconds, the bare function name, the message and a
    // trailing blank.
    const QRegularExpression shape(
        QStringLiteral("^INFO  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} logFromFreeFunction Logging to /tmp/x $"));
    EXPECT_TRUE(shape.match(capture.lines().first()).hasMatch()) << qPrintable(capture.lines().first());
}

TEST(LogLine, PlaceholdersInMessageAndForeignLocalesDoNotChangeTheLine)
{
    LogManager::instance().setLevel(InfoLevel);
    const QLocale saved;
    LogCapture capture(InfoLevel);
    // The message holds %1 and %2 as a trap for QString::arg, and the two locales format numbers
    // differently. The [0-9] pattern requires the time in ASCII digits and the placeholders left
    // untouched.
    for (const char* locale : {"de_DE", "ar_EG"}) {
        QLocale::setDefault(QLocale(QLatin1String(locale)));
        logFromFreeFunction(QStringLiteral("value %1 and %2"));
    }
    QLocale::setDefault(saved);
    ASSERT_EQ(capture.lines().size(), 2);
    const QRegularExpression shape(
        QStringLiteral("^INFO  [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3} logFromFreeFunction value %1 and %2 $"));
    for (const QString& line : capture.lines())
        EXPECT_TRUE(shape.match(line).hasMatch()) << qPrintable(line);
}

TEST(LogLine, LevelTextsIncludingOffAndOutOfRange)
{
    // Levels 0 to 5 have their own texts. Level 6 gives an empty text, so its line starts with the
    // separating blank. An out-of-range 9 is written as INFO.
    const QMap<int, QString> expected = {{0, "TRACE"}, {1, "DEBUG"}, {2, "INFO "}, {3, "WARN "},
                                         {4, "ERROR"}, {5, "FATAL"}, {6, ""},      {9, "INFO "}};
    LogCapture capture(TraceLevel);
    for (int level : expected.keys())
        LogLine(level).stream() << "x";
    LogManager::instance().setLevel(InfoLevel);
    ASSERT_EQ(capture.lines().size(), expected.size());
    int i = 0;
    for (int level : expected.keys())
        EXPECT_TRUE(capture.lines().at(i++).startsWith(expected.value(level) + QLatin1Char(' '))) << level;
}

TEST(LogLine, BelowLevelIsSkippedWithoutEvaluatingArguments)
{
    LogManager::instance().setLevel(InfoLevel);
    LogCapture capture(InfoLevel);
    int evaluated = 0;
    // count() increments on every call, so evaluated == 1 proves the DEBUG and TRACE operands were
    // never evaluated, not merely that their lines were dropped.
    auto count = [&evaluated] { return ++evaluated; };
    QLOG_DEBUG() << count();
    QLOG_TRACE() << count();
    QLOG_WARN() << count();
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines().first().startsWith(QLatin1String("WARN ")));
}

TEST(LogLine, FunctionNamesFromSignatures)
{
    // Return type, parameter list and trailing const go, while the class scope stays: "static
    // Application* Application::GetInstance()" gives Application::GetInstance. Both spellings of
    // the anonymous-namespace prefix are dropped, and a string without parentheses comes back
    // whole.
    const QMap<QString, QString> cases = {
        {"int main(int, char**)", "main"},
        {"void Application::loadLanguageTranslator(QString, QString, QString)", "Application::loadLanguageTranslator"},
        {"static Application* Application::GetInstance()", "Application::GetInstance"},
        {"std::string Foo::bar(int) const", "Foo::bar"},
        {"bareName", "bareName"},
        {"bool {anonymous}::handleOptions(const QCommandLineParser&)", "handleOptions"},
        {"void (anonymous namespace)::helper(int)", "helper"},
    };
    for (auto it = cases.begin(); it != cases.end(); ++it)
        EXPECT_EQ(functionName(it.key().toLatin1().constData()), it.value()) << qPrintable(it.key());
}

TEST(LogLine, ConcurrentWritersProduceWholeLines)
{
    LogManager::instance().setLevel(InfoLevel);
    LogCapture capture(InfoLevel);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // Four threads log 200 lines each, 800 in all, and each also calls setLevel while the
        // others log. Every line must match the one-line pattern, so no line is split or mixed
        // with another.
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                QLOG_INFO() << "writer" << t << "line" << i;
                LogManager::instance().setLevel(InfoLevel);
            }
        });
    }
    for (auto& w : writers)
        w.join();
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 800);
    const QRegularExpression whole(QStringLiteral("^INFO  \\S+ \\S+ writer \\d line \\d+ $"));
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << qPrintable(line);
}

// The log's folder in memory: name -> content tag. A rename replaces the target.
class FakeFolder : public ryn::platform::UserFolder
{
public:
    QMap<QString, QString> files;

    bool hasEntry(const QString& name) const override { return files.contains(name); }
    // Fails when the source is missing. Through insert, it replaces an existing target, as a POSIX
    // rename does. The error text is never filled in.
    bool renameEntry(const QString& from, const QString& to, QString*) override
    {
        if (!files.contains(from))
            return false;
        files.insert(to, files.take(from));
        return true;
    }
    bool removeEntry(const QString& name, QString*) override { return files.remove(name) > 0; }
};

struct RotationCase {
    const char* name;
    int backups;
    QMap<QString, QString> before;
    QMap<QString, QString> after;
};

TEST(LogRotation, MovesNumberedBackups)
{
    // eleven holds log plus log.1 to log.11, tagged b1 to b11. With the cap of 10, log becomes
    // log.1 and b1 to b9 move up one place. b10 is overwritten by b9 at log.10, and log.11 lies
    // beyond the cap and stays.
    QMap<QString, QString> eleven{{"log", "now"}};
    QMap<QString, QString> elevenAfter{{"log.1", "now"}, {"log.11", "b11"}};
    for (int i = 1; i <= 11; ++i) {
        eleven.insert(QStringLiteral("log.%1").arg(i), QStringLiteral("b%1").arg(i));
        if (i < 10)
            elevenAfter.insert(QStringLiteral("log.%1").arg(i + 1), QStringLiteral("b%1").arg(i));
    }
    // With 0 backups the log is only removed, and with 1 the old log.1 is replaced. log.3 lies
    // beyond a cap of 2 and stays. A missing log.1 stops the shift, so log.2 stays put while log
    // still becomes log.1.
    const RotationCase cases[] = {
        {"no backups", 0, {{"log", "now"}}, {}},
        {"first backup", 2, {{"log", "now"}}, {{"log.1", "now"}}},
        {"one backup kept", 1, {{"log", "now"}, {"log.1", "old"}}, {{"log.1", "now"}}},
        {"two backups, a stray third untouched", 2,
         {{"log", "now"}, {"log.1", "b1"}, {"log.2", "b2"}, {"log.3", "b3"}},
         {{"log.1", "now"}, {"log.2", "b1"}, {"log.3", "b3"}}},
        {"a gap stops the shift", 3, {{"log", "now"}, {"log.2", "b2"}}, {{"log.1", "now"}, {"log.2", "b2"}}},
        {"25 backups are capped at 10", 25, eleven, elevenAfter},
    };
    for (const RotationCase& c : cases) {
        SizeRotationStrategy rotation;
        rotation.setMaxBackups(c.backups);
        FakeFolder folder;
        folder.files = c.before;
        rotation.setInitialFile(QStringLiteral("log"), 3);
        EXPECT_TRUE(rotation.rotate(folder)) << c.name;
        EXPECT_EQ(folder.files, c.after) << c.name;
    }
}

TEST(LogRotation, SizeCountsExistingFileAndRotatesStrictlyAboveMaximum)
{
    SizeRotationStrategy rotation;
    // Ten ASCII bytes against a maximum of 10 do not rotate. The two UTF-8 bytes of é bring the
    // count to 12, so sizes are UTF-8 bytes and only a count above the maximum rotates.
    rotation.setMaxSize(10);
    rotation.setInitialFile(QStringLiteral("/nonexistent/file"), 0);
    rotation.addMessageSize(QStringLiteral("0123456789"));
    EXPECT_FALSE(rotation.needsRotation());
    rotation.addMessageSize(QStringLiteral("\u00e9")); // two UTF-8 bytes
    EXPECT_TRUE(rotation.needsRotation());
    EXPECT_EQ(rotation.currentSize(), 12);
}

TEST(LogFile, ContinuesExistingLogAndRotatesIntoBackups)
{
    const QString path = freshFolder("rotate") + QStringLiteral("/KIV_RYN.log");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(90, 'o') + '\n');
    }
    auto destination = makeFileDestination(path, true, 100, 2);
    ASSERT_TRUE(destination->isValid());
    destination->write(QStringLiteral("first line"), InfoLevel); // 91 + 10 > 100: rotates first
    EXPECT_EQ(readFile(path + ".1"), QByteArray(90, 'o') + '\n');
    EXPECT_EQ(readFile(path), QByteArray("first line\n"));
    // The count restarted at the new file's size, without the line that rotated.
    destination->write(QString(95, QLatin1Char('x')), InfoLevel);
    EXPECT_FALSE(QFile::exists(path + ".2"));
    destination->write(QStringLiteral("yyyyyy"), InfoLevel); // 95 + 6 > 100
    EXPECT_EQ(readFile(path), QByteArray("yyyyyy\n"));
    // Both lines are in .1 because the 95-x line was appended without rotating, and the old .1
    // moved to .2 before the log became .1.
    EXPECT_EQ(readFile(path + ".1"), "first line\n" + QByteArray(95, 'x') + '\n');
    EXPECT_EQ(readFile(path + ".2"), QByteArray(90, 'o') + '\n');
}

// What lies under a backup's name (a link, a FIFO) is moved or replaced as a name:
// nothing is followed, so nothing is written or made outside the folder. When the
// log cannot be moved away, standard error says so and the lines go on in it.
TEST(LogFile, RotationMovesNamesAndNeverFollowsThem)
{
    const QByteArray old = QByteArray(90, 'o') + '\n';
    // In the first three cases the log's old text must end at .1 and a fresh 0600 log must hold
    // the new line, while the outside file keeps its content and mode. The non-empty folders at .1
    // and .2 cannot be replaced by a rename, so the log stays, the line is appended and standard
    // error names the log.
    const struct {
        const char* name;
        std::function<void(const QString& log, const QString& outside)> plant;
        bool rotates;
    } cases[] = {
        {"dangling link at backup 1", [](const QString& log, const QString& outside) {
             ASSERT_TRUE(QFile::link(outside, log + ".1"));
         }, true},
        {"link at backup 2 to a file outside", [](const QString& log, const QString& outside) {
             ryn::test::writeFile(outside, "precious\n");
             ryn::test::writeFile(log + ".1", "b1\n");
             ASSERT_TRUE(QFile::link(outside, log + ".2"));
         }, true},
        {"FIFO at backup 1", [](const QString& log, const QString&) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(log + ".1").constData(), 0600), 0);
         }, true},
        {"folders at both backups", [](const QString& log, const QString&) {
             ASSERT_TRUE(QDir().mkpath(log + ".1/x"));
             ASSERT_TRUE(QDir().mkpath(log + ".2/x"));
         }, false},
    };
    for (const auto& c : cases) {
        const QString folder = freshFolder("names");
        const QString log = folder + QStringLiteral("/in/KIV_RYN.log");
        const QString outside = folder + QStringLiteral("/outside.txt");
        ryn::test::writeFile(log, old);
        c.plant(log, outside);
        // Taken after planting, these snapshots show whether rotation wrote to the outside file or
        // changed its mode through a link.
        const QByteArray outsideBefore = readFile(outside);
        const int outsideMode = modeOf(outside);

        StderrCapture err;
        auto destination = makeFileDestination(log, true, 100, 2);
        ASSERT_TRUE(destination->isValid()) << c.name;
        destination->write(QStringLiteral("second line"), InfoLevel);
        const QString said = err.text();

        EXPECT_EQ(readFile(outside), outsideBefore) << c.name;
        EXPECT_EQ(modeOf(outside), outsideMode) << c.name;
        if (c.rotates) {
            EXPECT_EQ(readFile(log), QByteArray("second line\n")) << c.name << qPrintable(said);
            EXPECT_EQ(readFile(log + ".1"), old) << c.name;
            EXPECT_EQ(modeOf(log), 0600) << c.name;
        } else {
            EXPECT_EQ(readFile(log), old + "second line\n") << c.name;
            EXPECT_TRUE(said.contains(QStringLiteral("QsLog: the log goes on in ") + log)) << qPrintable(said);
        }
    }
}

TEST(LogFile, OversizedLineOnFreshLogLandsInTheNewFile)
{
    const QString path = freshFolder("huge") + QStringLiteral("/KIV_RYN.log");
    auto destination = makeFileDestination(path, true, 1000000, 2);
    // One character over the 1000000 maximum on a log with no earlier content. The write rotates
    // first, leaving an empty .1, and the line plus its newline makes the new file 1000002 bytes.
    const QString line(1000001, QLatin1Char('z'));
    destination->write(line, InfoLevel);
    EXPECT_EQ(readFile(path + ".1"), QByteArray());
    EXPECT_EQ(QFileInfo(path).size(), 1000002);
}

TEST(LogFile, WithoutRotationStartsAfreshAndUnopenableFileIsInvalid)
{
    const QString path = freshFolder("plain") + QStringLiteral("/plain.log");
    // Without rotation each new destination truncates its file, so only the second line is left.
    makeFileDestination(path, false, 0, 0)->write(QStringLiteral("one"), InfoLevel);
    makeFileDestination(path, false, 0, 0)->write(QStringLiteral("two"), InfoLevel);
    EXPECT_EQ(readFile(path), QByteArray("two\n"));

    // The missing parent folder is not created, so this destination is invalid.
    auto broken = makeFileDestination(freshFolder("plain") + QStringLiteral("/missing/x.log"), true, 10, 1);
    EXPECT_FALSE(broken->isValid());
    broken->write(QStringLiteral("lost"), InfoLevel); // must not crash
}

TEST(LogLine, RunawayMessageIsCut)
{
    LogManager::instance().setLevel(InfoLevel);
    LogCapture capture(InfoLevel);
    logFromFreeFunction(QString(5 * 1024 * 1024, QLatin1Char('x')));
    ASSERT_EQ(capture.lines().size(), 1);
    const QString line = capture.lines().first();
    // A 5 MiB message becomes one line under 70 KiB that ends with the count of characters cut.
    EXPECT_LT(line.size(), 70 * 1024);
    EXPECT_TRUE(line.endsWith(QStringLiteral(" [%1 more characters cut]").arg(5 * 1024 * 1024 - 64 * 1024 + 21)))
        << qPrintable(line.right(60));
}

// A new log is private; an existing one that is a link, has another name (a hard
// link), is not a regular file, or not this user's is never written: standard
// error says why and the destination is invalid, so the program runs on without
// the file.
TEST(LogFile, OnlyTheUsersOwnRegularFileIsWritten)
{
    const QString folder = freshFolder("owned");
    const QString fresh = folder + QStringLiteral("/fresh.log");
    auto destination = makeFileDestination(fresh, true, 1000, 2);
    ASSERT_TRUE(destination->isValid());
    destination->write(QStringLiteral("mine"), InfoLevel);
    EXPECT_EQ(readFile(fresh), QByteArray("mine\n"));
    EXPECT_EQ(modeOf(fresh), 0600);

    const QString victim = folder + QStringLiteral("/victim.txt");
    ryn::test::writeFile(victim, "precious\n");
    const int victimMode = modeOf(victim);
    const QString link = folder + QStringLiteral("/link.log");
    ASSERT_TRUE(QFile::link(victim, link));
    const QString hardLink = folder + QStringLiteral("/hard.log");
    // The hard link gives victim.txt a second name. hard.log is therefore refused for its 2 links,
    // even though it is a regular file of this user.
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(hardLink).constData()), 0);
    const QString fifo = folder + QStringLiteral("/fifo.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString foreign = folder + QStringLiteral("/foreign.log");
    ryn::test::writeFile(foreign, "theirs\n");
    const bool root = ::geteuid() == 0; // only root can give a file away
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    const struct {
        QString path;
        const char* reason;
        bool rotating;
    } cases[] = {{link, "is a link", true},
                 {link, "is a link", false},
                 {hardLink, "has 2 hard links", true},
                 {fifo, nullptr, true}, // nobody reads it: the open itself fails, and never blocks
                 {foreign, "belongs to user 65534, not to this user", false}};
    for (const auto& c : cases) {
        // Only root could give the foreign file away, so without root that case is skipped.
        if (c.path == foreign && !root)
            continue;
        StderrCapture err;
        auto refused = makeFileDestination(c.path, c.rotating, 1000, 2);
        EXPECT_FALSE(refused->isValid()) << qPrintable(c.path);
        refused->write(QStringLiteral("leaked"), InfoLevel);
        const QString said = err.text();
        if (c.reason) {
            EXPECT_TRUE(said.contains(c.path + QLatin1Char(' ') + QLatin1String(c.reason))) << qPrintable(said);
        }
        EXPECT_TRUE(said.contains(QStringLiteral("QsLog: could not open log file ") + c.path)) << qPrintable(said);
    }
    // The victim's unchanged content and mode show that no refused destination wrote through a
    // link or made its target private.
    EXPECT_EQ(readFile(victim), QByteArray("precious\n"));
    EXPECT_EQ(modeOf(victim), victimMode) << "not made private through the link";
    if (root) {
        EXPECT_EQ(readFile(foreign), QByteArray("theirs\n"));
    }
}
