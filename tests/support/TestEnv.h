#pragma once

#include <memory>
#include <string>

class QByteArray;
class QCoreApplication;
class QString;

namespace ryn::test {

// The private folder of this test process. The test main creates it before any
// test runs and points HOME, TMPDIR, the XDG folders and the ZIV_* folders into it:
//   HOME=<root>/home  TMPDIR=<root>/tmp  ZIV_SYSFS_ROOT=<root>/sys  ZIV_DEV_ROOT=<root>/dev
//   ZIV_LOCK_DIR=<root>/locks  ZIV_IPC_DIR=<root>/ipc  (and XDG_* under <root>)
std::string testRoot();

// Writes bytes to path, replacing it and making missing folders; a file that cannot
// be written fails the running test.
void writeFile(const QString& path, const QByteArray& bytes);

// The bytes of a file, or "<missing>" when it cannot be read, so that a missing file
// never passes for an empty one.
QByteArray readFile(const QString& path);

// The permission bits (with set-id and sticky) of path itself, not of a link's target;
// -1 when it does not exist.
int modeOf(const QString& path);

// An empty folder of that name under the test root, emptied first when it exists.
QString freshFolder(const QString& name);

// The source and build folders of the project.
std::string sourceDir();
std::string binaryDir();

// The test main creates the application object before the tests run: by default a
// QCoreApplication. A widget test binary defines this function itself (a strong
// definition overrides the default) and returns a QApplication:
//   std::unique_ptr<QCoreApplication> ryn::test::createApplication(int& argc, char** argv)
//   { return std::make_unique<QApplication>(argc, argv); }
std::unique_ptr<QCoreApplication> createApplication(int& argc, char** argv);

} // namespace ryn::test
