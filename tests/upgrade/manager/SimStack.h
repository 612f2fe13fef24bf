#pragma once

// The whole stack over the simulated reader for the manager tests: the manager on
// the transport facade at a short time scale, a recorder of its signals and the
// log. A fixture derives from it and keeps its own readers. Header only: the
// scripted-reader tests share ManagerHarness.cpp and link no transport.

#include "ManagerHarness.h"

#include "upgrade/FWUpdateLibTransport.h"

#include "FWUpdateLib.h"
#include "SimReader.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace mgrtest {

class SimStack
{
protected:
    using TransportWrapper = std::function<std::shared_ptr<UpgradeTransport>(std::shared_ptr<UpgradeTransport>)>;

    // Starts the simulator, then the manager over `matrix` and its device scan. A
    // test may give its own facade (`lib`) and wrap the manager's transport.
    void startStack(const QString& matrix = standardMatrix(), std::shared_ptr<FWUpdateLib> lib = nullptr,
                    const TransportWrapper& wrap = {})
    {
        // Replies here cross a process: the flash layer's 5 s reply time-outs stay
        // above a second, and the reader has 7.5 s to come back from a restart.
        useShortTimeScale("0.25");
        // Each start its own reader memory: readers would otherwise remember what an
        // earlier case of this process wrote to them.
        ryn::test::SimReader::Options options;
        options.stateDir = ryn::test::freshFolder(QStringLiteral("readersim"));
        sim = std::make_unique<ryn::test::SimReader>(options);
        ASSERT_TRUE(sim->start()) << qPrintable(sim->lastError());
        if (!lib)
            lib = std::make_shared<FWUpdateLib>(&FwUpdateMgr::deviceAttachThunk, &FwUpdateMgr::deviceDetachThunk);
        std::shared_ptr<UpgradeTransport> transport = makeFWUpdateLibTransport(lib);
        if (wrap)
            transport = wrap(transport);
        mgr = std::make_unique<FwUpdateMgr>(transport, matrix);
        rec = std::make_unique<SignalRecorder>(mgr.get());
        mgr->startHid();
    }

    // Plugs a reader and waits until the manager has it.
    void plugReader(const QString& serial, const QMap<QString, QString>& state = {})
    {
        const size_t before = rec->attached.size();
        ASSERT_TRUE(sim->plug(serial, state)) << qPrintable(sim->lastError());
        ASSERT_TRUE(rec->waitAttached(before + 1)) << "the reader never attached";
    }

    // For TearDown: the log of a failed test goes to stderr; the manager goes before
    // the simulator it talks to.
    void stopStack()
    {
        if (::testing::Test::HasFailure()) {
            for (const QString& line : log.lines())
                std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        }
        rec.reset();
        mgr.reset();
        if (sim)
            sim->stop();
    }

    LogCapture log;
    std::unique_ptr<ryn::test::SimReader> sim;
    std::unique_ptr<FwUpdateMgr> mgr;
    std::unique_ptr<SignalRecorder> rec;
};

} // namespace mgrtest
