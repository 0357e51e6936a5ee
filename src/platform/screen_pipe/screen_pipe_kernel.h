#pragma once

// The kernel calls of the screen-share agent's pipe worker that are not the screen pipe library's:
// the event and the OVERLAPPED record of each operation, cancelling the handle's I/O, the blocking
// wait for an operation at close, and closing handles. Windows' own kernel on Windows; the
// stand-in kernel of win32_standin/ elsewhere. Called only from the pipe worker's thread.

#include <QString>

#include <cstdint>

namespace screen_pipe_kernel {

using Handle = std::intptr_t;
inline constexpr Handle invalidHandle = -1;

// The host's OVERLAPPED, with its own manual-reset event.
struct Overlapped;

// A zeroed OVERLAPPED holding a new manual-reset, unsignalled, unnamed event; null when the event
// cannot be made.
[[nodiscard]] Overlapped *createOverlapped();
// What the screen pipe library's functions take.
[[nodiscard]] void *nativeOverlapped(Overlapped *overlapped);
// Resets the record's event.
void resetEvent(Overlapped *overlapped);
// Closes the record's event and frees the record.
void destroyOverlapped(Overlapped *overlapped);
// Cancels every operation of the handle (CancelIoEx without a record).
void cancelIo(Handle handle);
// Waits until the operation of `overlapped` has completed or been cancelled.
void waitForOperation(Handle handle, Overlapped *overlapped);
void closeHandle(Handle handle);

// The screen pipe library's file name, found beside the client's executable.
[[nodiscard]] QString screenPipeLibraryFileName();
// The agent program below the client's directory ("/data/screen_share_agent/vantrel-screen-share-agent"
// with the host's executable suffix).
[[nodiscard]] QString screenShareAgentRelativePath();

} // namespace screen_pipe_kernel
