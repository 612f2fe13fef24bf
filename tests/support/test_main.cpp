#include "TestEnv.h"

#include <QCoreApplication>
#include <gmock/gmock.h>

#include <memory>

namespace ryn::test {
void isolateEnvironment();

// Default: a plain core application. A widget test binary defines its own
// (strong) createApplication that returns a QApplication.
__attribute__((weak)) std::unique_ptr<QCoreApplication> createApplication(int& argc, char** argv)
{
    return std::make_unique<QCoreApplication>(argc, argv);
}
} // namespace ryn::test

int main(int argc, char** argv)
{
    ryn::test::isolateEnvironment();
    ::testing::InitGoogleMock(&argc, argv);
    auto app = ryn::test::createApplication(argc, argv);
    return RUN_ALL_TESTS();
}
