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
#include <unistd.h>

namespace {

using ryn::platform::privateFolderIn;
using ryn::platform::userRuntimeFolder;
using ryn::test::freshFolder;
using ryn::test::modeOf;

QString ownName() { return QStringLiteral("kiv_ryn-%1").arg(::geteuid()); }

// Sets an environment variable (or removes it, for a null value) until destroyed.
class EnvSetting
{
public:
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

TEST(UserRuntimeFolder, TmpdirThenRuntimeFolder)
{
    const QString chosen = freshFolder(QStringLiteral("chosen")) + QStringLiteral("/made");
    const QString runtime = QString::fromStdString(ryn::test::testRoot()) + QStringLiteral("/xdg-runtime");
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
        EnvSetting tmpdir("TMPDIR", c.tmpdir);
        EnvSetting xdg("XDG_RUNTIME_DIR", c.runtime);
        QString error;
        EXPECT_EQ(userRuntimeFolder(&error), c.expected) << c.name << ": " << qPrintable(error);
        EXPECT_TRUE(QFileInfo(c.expected).isDir()) << c.name;
    }
}

TEST(UserRuntimeFolder, PrivateFolderIsMadeAndNarrowed)
{
    const QString shared = freshFolder(QStringLiteral("shared"));
    QString error;
    const QString folder = privateFolderIn(shared, &error);
    EXPECT_EQ(folder, shared + QLatin1Char('/') + ownName()) << qPrintable(error);
    EXPECT_EQ(modeOf(folder), 0700);

    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
    EXPECT_EQ(privateFolderIn(shared, &error), folder) << "the user's own folder is used again";
    EXPECT_EQ(modeOf(folder), 0700);
}

// Another user (or a program of theirs) made the name first: it is never used.
TEST(UserRuntimeFolder, PlantedNameIsRefused)
{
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
             QDir().mkpath(path);
             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
         },
         "belongs to user 65534, not to this user", true},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        const QString shared = freshFolder(QStringLiteral("planted"));
        const QString path = shared + QLatin1Char('/') + ownName();
        c.plant(path);
        QString error;
        EXPECT_TRUE(privateFolderIn(shared, &error).isEmpty()) << c.name;
        EXPECT_EQ(error.toStdString(), (path + QLatin1Char(' ') + QLatin1String(c.reason)).toStdString()) << c.name;
    }
    EXPECT_EQ(modeOf(elsewhere), elsewhereMode) << "the link's target was not made private";
}
