#pragma once

#include <QString>

#include <chrono>
#include <memory>

class AgentMessagePort;

// The pipe worker's own waits (on its thread, in real time).
struct PipeWorkerTimings {
    std::chrono::milliseconds openDeadline{8000}; // polling the pipe's name
    std::chrono::milliseconds openRetry{20};
    std::chrono::milliseconds tick{4};
    std::chrono::milliseconds writeDeadline{3000}; // one pending write
};

// The entry of one agent connection's worker thread. It alone loads the screen pipe library from
// `libraryPath` and owns the pipe handle, the overlapped operations, their events and buffers;
// it talks to the UI thread only through copied messages:
//   worker -> UI  its command port (first), "connected", read bytes (1..8,192), and last "closed"
//                 or a failure code ("agent_pipe_timeout", "agent_pipe_read_zero", ...)
//   UI -> worker  the pipe name (the first one counts), chunks to write (at most 65,540 bytes,
//                 64 queued), "close"
// It returns once it sent its last message, or when its thread's event loop is told to quit, with
// everything released either way.
void windowsPipeWorker(std::shared_ptr<AgentMessagePort> uiPort, QString libraryPath, PipeWorkerTimings timings);
