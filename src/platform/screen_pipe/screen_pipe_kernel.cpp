#include "platform/screen_pipe/screen_pipe_kernel.h"

// Windows' own header on Windows; elsewhere the stand-in kernel's (win32_standin/ is on this
// library's include path), so that the worker's calls are the same on every host.
#include <windows.h>

#include <new>

namespace screen_pipe_kernel {

struct Overlapped {
    OVERLAPPED native{};
};

Overlapped *createOverlapped()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return nullptr;
    }
    auto *overlapped = new (std::nothrow) Overlapped();
    if (overlapped == nullptr) {
        CloseHandle(event);
        return nullptr;
    }
    overlapped->native.hEvent = event;
    return overlapped;
}

void *nativeOverlapped(Overlapped *overlapped)
{
    return &overlapped->native;
}

void resetEvent(Overlapped *overlapped)
{
    ResetEvent(overlapped->native.hEvent);
}

void destroyOverlapped(Overlapped *overlapped)
{
    CloseHandle(overlapped->native.hEvent);
    delete overlapped;
}

void cancelIo(Handle handle)
{
    CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

void waitForOperation(Handle handle, Overlapped *overlapped)
{
    DWORD transferred = 0;
    GetOverlappedResult(reinterpret_cast<HANDLE>(handle), &overlapped->native, &transferred, TRUE);
}

void closeHandle(Handle handle)
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace screen_pipe_kernel
