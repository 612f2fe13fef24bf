/*
 * Checks that the time scale read from RYN_TIME_SCALE stretches or shrinks nominal waits, and that
 * a value which is not a positive number leaves the scale at 1. It also checks how
 * QsLogging::functionName cuts a function signature down to its class and method. Each time-scale
 * case runs in a forked child, which sends back two numbers through a pipe: the scale in
 * thousandths and the scaled wait in milliseconds.
 */
#include "base/TimeScale.h"
#include "base/QsLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The scale is read once per process, so each case runs in a child process.
double scaleInChild(const char* value, long long nominalMs, long long* scaledOut)
{
    // The pipe is the only way the child's results reach the parent: fds[0] is read by the parent
    // and fds[1] is written by the child.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (value)
            setenv("RYN_TIME_SCALE", value, 1);
        else
            unsetenv("RYN_TIME_SCALE");
        // The scale goes over the pipe as an integer count of thousandths, and the parent divides
        // it by 1000 again. For example, 0.01 is sent as 10 and read back as 0.01.
        const long long out[2] = {static_cast<long long>(ryn::timeScale() * 1000.0),
                                  static_cast<long long>(ryn::scaled(std::chrono::milliseconds(nominalMs)).count())};
        (void)!write(fds[1], out, sizeof out);
        // _exit ends the child without running exit handlers or the test framework's teardown a
        // second time.
        _exit(0);
    }
    close(fds[1]);
    long long in[2] = {0, 0};
    (void)!read(fds[0], in, sizeof in);
    close(fds[0]);
    // Reaping the child keeps the many forked cases from leaving zombie processes behind.
    waitpid(pid, nullptr, 0);
    *scaledOut = in[1];
    return static_cast<double>(in[0]) / 1000.0;
}

} // namespace

TEST(TimeScale, ScalesWaitsAndRefusesBadValues)
{
    struct Case {
        const char* value;
        double scale;
        long long nominal;
        long long scaled;
    } cases[] = {
        {nullptr, 1.0, 4000, 4000},
        {"0.01", 0.01, 4000, 40},
        {"0.001", 0.001, 100, 1}, // never rounds a real wait down to nothing
        {"2", 2.0, 500, 1000},
        {"0", 1.0, 500, 500},
        {"-1", 1.0, 500, 500},
        {"fast", 1.0, 500, 500},
        {"0.5x", 1.0, 500, 500},
    };
    // Each failure message is tagged with the value under test, or "(unset)". For example, "2"
    // turns 500 ms into 1000 ms, and "0.5x" falls back to a scale of 1.
    for (const Case& c : cases) {
        long long scaled = 0;
        EXPECT_DOUBLE_EQ(scaleInChild(c.value, c.nominal, &scaled), c.scale) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(scaled, c.scaled) << (c.value ? c.value : "(unset)");
    }
}

// Return types, calling conventions such as __cdecl, "static" and parameter lists are all dropped.
// Only Class::method or a bare name is kept.
TEST(QsLogFunctionName, CutsClassAndMethodFromSignatures)
{
    struct Case {
        const char* signature;
        const char* name;
    } cases[] = {
        {"int main(int, char**)", "main"},
        {"int __cdecl main(int,char *[])", "main"},
        {"void Application::loadLanguageTranslator(QString, QString, QString)", "Application::loadLanguageTranslator"},
        {"void __thiscall Application::loadLanguageTranslator(class QString,class QString,class QString)",
         "Application::loadLanguageTranslator"},
        {"static Application* Application::GetInstance()", "Application::GetInstance"},
        {"bareName", "bareName"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QsLogging::functionName(c.signature).toStdString(), c.name);
}
