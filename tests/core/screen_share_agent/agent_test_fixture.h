#pragma once

// A test that starts real test agents through WindowsScreenShareAgent: the agents answer through
// the test's TestAgentControl, the client side runs on a virtual scheduler that only the test
// moves, and at the end every agent process, pipe worker thread, pipe handle and descriptor the
// test made is gone.

#include "base/async/virtual_scheduler.h"
#include "core/screen_share_agent/pipe_test_support.h"
#include "support/async_wait.h"
#include "support/screen_share_agent/test_agent_control.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace agent_test {

class AgentProcessTest : public ::testing::Test {
public:

    // Call at the end of the test body, once the test closed what it started.
    void expectNothingLeft()
    {
        for (const auto &agent : _control.agents()) {
            EXPECT_TRUE(vantrel::test::waitUntil([&] { return agent->gone(); }, 10000))
                << "agent process " << agent->pid() << " is still there";
        }
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return pipe_test::threadCount() == _threads; }, 10000))
            << pipe_test::threadCount() << " threads, " << _threads << " before";
        EXPECT_EQ(win32_standin::openHandles(), 0u);
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return pipe_test::descriptorCount() <= _descriptors; }, 10000))
            << pipe_test::descriptorCount() << " descriptors, " << _descriptors << " before";
    }

    std::shared_ptr<async::VirtualScheduler> _scheduler = std::make_shared<async::VirtualScheduler>();
    test_agent::TestAgentControl _control;
    QTemporaryDir _stateRoot;
    // Counted before anything a derived fixture makes in its own members.
    int _threads = pipe_test::threadCount();
    int _descriptors = pipe_test::descriptorCount();
};

} // namespace agent_test
