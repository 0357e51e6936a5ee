/* vantrel_screen_pipe.dll: each export is one kernel call followed by one write of the error
 * slot, read from GetLastError() before any other call. Built for Windows x64 with mingw-w64; on
 * other hosts the same source is built against the stand-in kernel of src/platform/screen_pipe. */
#include "vantrel_screen_pipe.h"

#include <windows.h>

#if defined(_WIN32)
#define SCREEN_PIPE_EXPORT __declspec(dllexport)
#else
#define SCREEN_PIPE_EXPORT __attribute__((visibility("default")))
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    /* No per-thread work is done here, so the thread attach and detach notifications are switched
       off. */
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

static void writeError(uint32_t *error, BOOL succeeded)
{
    /* A call that succeeds may leave an older code behind, so success is reported as 0 and
       GetLastError() is read only after a failure. */
    const DWORD code = succeeded ? 0 : GetLastError();
    if (error != NULL) {
        *error = (uint32_t)code;
    }
}

SCREEN_PIPE_EXPORT uint32_t VantrelScreenPipeAbi(void)
{
    return VANTREL_SCREEN_PIPE_ABI_VERSION;
}

SCREEN_PIPE_EXPORT intptr_t VantrelScreenPipeOpen(const uint16_t *path, uint32_t *error)
{
    /* Share mode 0 asks for exclusive use of this end, and OPEN_EXISTING fails if the pipe does
       not exist. FILE_FLAG_OVERLAPPED lets reads and writes return while still in progress. */
    HANDLE handle = CreateFileW((LPCWSTR)path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, NULL);
    writeError(error, handle != INVALID_HANDLE_VALUE);
    /* INVALID_HANDLE_VALUE becomes -1, the header's value for no handle. */
    return (intptr_t)handle;
}

SCREEN_PIPE_EXPORT int32_t VantrelScreenPipeRead(intptr_t handle, uint8_t *buffer, uint32_t count, uint32_t *read,
                                                 void *overlapped, uint32_t *error)
{
    /* A result of 0 with error 997 means the read was started and is pending, not that it failed.
       The buffer and OVERLAPPED must then stay valid until it completes. */
    BOOL result = ReadFile((HANDLE)handle, buffer, (DWORD)count, (LPDWORD)read, (LPOVERLAPPED)overlapped);
    writeError(error, result);
    return (int32_t)result;
}

SCREEN_PIPE_EXPORT int32_t VantrelScreenPipeWrite(intptr_t handle, const uint8_t *buffer, uint32_t count,
                                                  uint32_t *written, void *overlapped, uint32_t *error)
{
    /* As with reads, 0 with error 997 is a pending write, and the bytes must stay in place until
       it ends. */
    BOOL result = WriteFile((HANDLE)handle, buffer, (DWORD)count, (LPDWORD)written, (LPOVERLAPPED)overlapped);
    writeError(error, result);
    return (int32_t)result;
}

SCREEN_PIPE_EXPORT int32_t VantrelScreenPipeResult(intptr_t handle, void *overlapped, uint32_t *transferred,
                                                   int32_t wait, uint32_t *error)
{
    /* With wait 0 an unfinished operation gives 0 and error 996; any other wait value blocks until
       it finishes. */
    BOOL result = GetOverlappedResult((HANDLE)handle, (LPOVERLAPPED)overlapped, (LPDWORD)transferred, wait != 0);
    writeError(error, result);
    return (int32_t)result;
}
