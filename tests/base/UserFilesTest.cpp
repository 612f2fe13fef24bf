// The user's run-time folder: which folder is chosen, and a private folder in a
// shared one that another user may have prepared.

#include "base/UserFiles.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ryn::platform::privateFolderIn;
using ryn::platform::userRuntimeFolder;
using ryn::test::freshFolder;
using ryn::test::modeOf;

// The uid makes the name differ per user, so users sharing one folder do not collide. For example,
// uid 1000 gives "kiv_ryn-1000".
QString ownName() { return QStringLiteral("kiv_ryn-%1").arg(::geteuid()); }

// Sets an environment variable (or removes it, for a null value) until destroyed.
class EnvSetting
{
public:
    // The constructor remembers whether the variable was set and its old value, so the destructor
    // can restore either state. m_name keeps only the pointer, so the name must outlive the
    // object, as the string literals used here do.
    EnvSetting(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvSetting() { m_had ? ::setenv(m_name, m_old.c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

// The chosen path ends in "/made", which does not exist yet, so the first case also checks that
// the folder gets created.
TEST(UserRuntimeFolder, TmpdirThenRuntimeFolder)
{
    const QString chosen = freshFolder(QStringLiteral("chosen")) + QStringLiteral("/made");
    const QString runtime = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/xdg-runtime");
    // The encoded bytes are kept in locals because the cases and each EnvSetting hold only const
    // char* pointers into them.
    const QByteArray chosenBytes = QFile::encodeName(chosen), runtimeBytes = QFile::encodeName(runtime);
    const struct {
        const char* name;
        const char* tmpdir;
        const char* runtime;
        QString expected;
    } cases[] = {
        {"TMPDIR wins, made when missing", chosenBytes.constData(), runtimeBytes.constData(), chosen},
        {"empty TMPDIR counts as unset", "", runtimeBytes.constData(), runtime},
        {"no TMPDIR", nullptr, runtimeBytes.constData(), runtime},
    };
    for (const auto& c : cases) {
        // Both variables are set anew for each case and restored when the iteration ends, so one
        // case never leaks into the next.
        EnvSetting tmpdir("TMPDIR", c.tmpdir);
        EnvSetting xdg("XDG_RUNTIME_DIR", c.runtime);
        QString error;
        EXPECT_EQ(userRuntimeFolder(&error), c.expected) << c.name << ": " << qPrintable(error);
        // Whether it was made or found, the expected folder must exist as a directory afterwards.
        EXPECT_TRUE(QFileInfo(c.expected).isDir()) << c.name;
    }
}

// TMPDIR or XDG_RUNTIME_DIR is used as it is only when it is the user's own real
// folder that nobody else may write into; otherwise the private folder inside it.
TEST(UserRuntimeFolder, FolderOthersMayWriteGetsAPrivateOneInside)
{
    // Each case is tried through each variable. The other variable is removed, so only the one
    // under test can decide the result.
    const struct {
        const char* name;
        int mode;
        bool foreign; // owned by user 65534: only root can give a folder away
        bool link;    // the variable names a link to the folder
        bool usedAsItIs;
    } cases[] = {
        {"shared like /tmp", 01777, false, false, false},
        {"group may write", 0770, false, false, false},
        {"own, closed", 0700, false, false, true},
        {"own, others may read and enter", 0755, false, false, true},
        {"link to an own closed folder", 0700, false, true, false},
        {"another user's, closed", 0700, true, false, false},
    };
    for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        for (const auto& c : cases) {
            // chown to another user fails without root, so foreign cases run only as root.
            if (c.foreign && ::geteuid() != 0)
                continue;
            const QString folder = freshFolder(QStringLiteral("candidate")) + QStringLiteral("/real");
            ASSERT_TRUE(QDir().mkpath(folder));
            // The mode is set after mkpath, because mkpath is limited by the umask and would not
            // give modes such as 01777.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);
            if (c.foreign) {
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            }
            QString named = folder;
            if (c.link) {
                // The link sits beside its target, and it names the user's own closed folder, yet
                // the expected result is still a private folder inside the link path.
                named = folder + QStringLiteral("-link");
                ASSERT_TRUE(QFile::link(folder, named));
            }
            const QByteArray value = QFile::encodeName(named);
            const bool viaTmpdir = std::string(variable) == "TMPDIR";
            EnvSetting tmpdir("TMPDIR", viaTmpdir ? value.constData() : nullptr);
            EnvSetting xdg("XDG_RUNTIME_DIR", viaTmpdir ? nullptr : value.constData());

            QString error;
            const QString chosen = userRuntimeFolder(&error);
            // For example, a refused ".../real-link" is expected to yield
            // ".../real-link/kiv_ryn-1000".
            const QString expected = c.usedAsItIs ? named : named + QLatin1Char('/') + ownName();
            EXPECT_EQ(chosen, expected) << variable << ", " << c.name << ": " << qPrintable(error);
            if (!c.usedAsItIs) {
                // Whenever a private folder is made instead, its mode must be exactly 0700.
                EXPECT_EQ(modeOf(chosen), 0700) << variable << ", " << c.name;
            }
        }
    }
}

TEST(UserRuntimeFolder, PrivateFolderIsMadeAndNarrowed)
{
    const QString shared = freshFolder(QStringLiteral("shared"));
    QString error;
    const QString folder = privateFolderIn(shared, &error);
    EXPECT_EQ(folder, shared + QLatin1Char('/') + ownName()) << qPrintable(error);
    EXPECT_EQ(modeOf(folder), 0700);

    // This widens the folder to 0705, so the second call must both reuse the folder and narrow it
    // back to 0700.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
    EXPECT_EQ(privateFolderIn(shared, &error), folder) << "the user's own folder is used again";
    EXPECT_EQ(modeOf(folder), 0700);
}

// Another user (or a program of theirs) made the name first: it is never used.
TEST(UserRuntimeFolder, PlantedNameIsRefused)
{
    // The target is left at 0705, so a chmod that followed the planted link would show up as a
    // change to 0700 at the end.
    const QString elsewhere = freshFolder(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                     | QFileDevice::ExeOther));
    const int elsewhereMode = modeOf(elsewhere);
    const struct {
        const char* name;
        std::function<void(const QString& path)> plant;
        const char* reason;
        bool needsRoot;
    } cases[] = {
        {"link to a folder", [&](const QString& path) { QFile::link(elsewhere, path); }, "is a link", false},
        {"plain file", [](const QString& path) { ryn::test::writeFile(path, "x"); }, "is not a folder", false},
        {"another user's folder",
         [](const QString& path) {
             // An ASSERT inside this void lambda returns only from the lambda, not from the test.
             QDir().mkpath(path);
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
         },
         "belongs to user 65534, not to this user", true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        const QString shared = freshFolder(QStringLiteral("planted"));
        // This is the exact name privateFolderIn would pick, so the planted object blocks it.
        const QString path = shared + QLatin1Char('/') + ownName();
        c.plant(path);
        QString error;
        EXPECT_TRUE(privateFolderIn(shared, &error).isEmpty()) << c.name;
        // The error text is the path, one space, then the reason, for example "<path> is a link".
        EXPECT_EQ(error.toStdString(), (path + QLatin1Char(' ') + QLatin1String(c.reason)).toStdString()) << c.name;
    }
    EXPECT_EQ(modeOf(elsewhere), elsewhereMode) << "the link's target was not made private";
}
