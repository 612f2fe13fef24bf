/*
 * Builds the private folder each test process runs in and offers small file helpers that work
 * under it. isolateEnvironment makes a temporary directory and stores its path in a function-local
 * static, which testRoot then returns. It creates the standard subfolders and points HOME, TMPDIR,
 * the XDG variables and the ZIV_* variables into them. It must run before anything reads those
 * variables or calls testRoot, which returns an empty string until then.
 */
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace ryn::test {
namespace {

// The root is a function-local static, so it is initialised on first use whatever the order in
// which static objects across files are set up.
std::string& rootStorage()
{
    static std::string root;
    return root;
}

// The third argument 1 replaces any value already set; encodeName gives the bytes in the
// file-system encoding.
void setEnv(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

} // namespace

std::string testRoot() { return rootStorage(); }
std::string sourceDir() { return RYN_SOURCE_DIR; }

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << qPrintable(path) << ": " << qPrintable(file.errorString());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString& path)
{
    struct stat st {};
    // The mask 07777 drops the file-type bits, so a regular file with st_mode 0100644 gives 0644.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString freshFolder(const QString& name)
{
    const QString folder = QString::fromStdString(testRoot()) + QLatin1Char('/') + name;
    // Removing the folder first means files left by an earlier test that used the same name never
    // show up.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

std::string binaryDir() { return RYN_BINARY_DIR; }

// Called once by the test main before anything reads the environment.
void isolateEnvironment()
{
    // Short base path: Unix socket paths are limited to 108 bytes.
    static std::unique_ptr<QTemporaryDir> dir;
    QString base = QStringLiteral("/tmp");
    if (const char* t = std::getenv("RYN_TEST_TMP"))
        base = QString::fromLocal8Bit(t);
    // The X's become a unique name. The unique_ptr is static, so the folder lives until the
    // process exits and is then removed, unless RYN_KEEP_TEST_DIRS is set.
    dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/ryn-XXXXXX"));
    if (std::getenv("RYN_KEEP_TEST_DIRS"))
        dir->setAutoRemove(false);
    const QString root = dir->path();
    rootStorage() = QFile::encodeName(root).toStdString();

    const char* folders[] = {"home", "tmp", "sys", "dev", "locks", "ipc", "xdg-config", "xdg-data",
                             "xdg-cache", "xdg-runtime", "home/Documents"};
    for (const char* f : folders)
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(f));
    // Only the owner may read, write or enter the runtime folder (mode 0700).
    QFile::setPermissions(root + QStringLiteral("/xdg-runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    setEnv("HOME", root + QStringLiteral("/home"));
    setEnv("TMPDIR", root + QStringLiteral("/tmp"));
    setEnv("XDG_CONFIG_HOME", root + QStringLiteral("/xdg-config"));
    setEnv("XDG_DATA_HOME", root + QStringLiteral("/xdg-data"));
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/xdg-cache"));
    setEnv("XDG_RUNTIME_DIR", root + QStringLiteral("/xdg-runtime"));
    setEnv("XDG_DOCUMENTS_DIR", root + QStringLiteral("/home/Documents"));
    // The simulator lays out its readers under these two roots, and the device layer looks for
    // them there.
    setEnv("ZIV_SYSFS_ROOT", root + QStringLiteral("/sys"));
    setEnv("ZIV_DEV_ROOT", root + QStringLiteral("/dev"));
    setEnv("ZIV_LOCK_DIR", root + QStringLiteral("/locks"));
    // The two setenv calls that follow pass 0 as the overwrite flag, so a value the caller already
    // set wins, unlike the variables set above.
    setEnv("ZIV_IPC_DIR", root + QStringLiteral("/ipc"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

} // namespace ryn::test
