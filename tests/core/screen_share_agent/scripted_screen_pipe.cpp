// A screen pipe library for the worker's tests: the five exports over the stand-in kernel, with
// results a test scripts through vantrelScriptedPipe() before the worker loads it (the worker's
// load finds the same loaded library). Script words: "abi=<n>", "open-error=<n>" (every open
// fails with n), "read-zero" (the first read finishes with 0 bytes), "partial-write" (a write
// reports one byte less than it was given).
#include "screen_pipe/vantrel_screen_pipe.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The worker thread reads these while the test thread sets them, hence atomics. Each call of
// vantrelScriptedPipe rewrites the four together, so no word of an earlier script stays in force.
std::atomic<std::uint32_t> abiVersion{1};
std::atomic<std::uint32_t> openError{0};
std::atomic<bool> readZero{false};
std::atomic<bool> partialWrite{false};

// Call this straight after the kernel call it reports on, since another call in between could
// replace the last error.
void setError(std::uint32_t *error, BOOL succeeded)
{
    *error = succeeded ? 0 : GetLastError();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void vantrelScriptedPipe(const char *script)
{
    const std::string text(script);
    // Words missing from the script fall back to their defaults, so an empty script restores plain
    // pass-through.
    abiVersion = 1;
    openError = 0;
    readZero = text.find("read-zero") != std::string::npos;
    partialWrite = text.find("partial-write") != std::string::npos;
    if (const auto at = text.find("abi="); at != std::string::npos) {
        // The 4 skips "abi=" itself and strtoul stops at the first non-digit, so "abi=2" yields 2
        // even with more words after it.
        abiVersion = static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + 4, nullptr, 10));
    }
    if (const auto at = text.find("open-error="); at != std::string::npos) {
        openError = static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + 11, nullptr, 10));
    }
}

__attribute__((visibility("default"))) std::uint32_t VantrelScreenPipeAbi(void)
{
    return abiVersion;
}

__attribute__((visibility("default"))) intptr_t VantrelScreenPipeOpen(const std::uint16_t *path, std::uint32_t *error)
{
    // A scripted refusal returns before CreateFileW, so there is no handle to close afterwards.
    if (openError != 0) {
        *error = openError;
        return -1;
    }
    HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                nullptr);
    setError(error, handle != INVALID_HANDLE_VALUE);
    // INVALID_HANDLE_VALUE becomes -1 here, the same result a scripted refusal gives.
    return reinterpret_cast<intptr_t>(handle);
}

__attribute__((visibility("default"))) std::int32_t VantrelScreenPipeRead(intptr_t handle, std::uint8_t *buffer,
                                                                          std::uint32_t count, std::uint32_t *read,
                                                                          void *overlapped, std::uint32_t *error)
{
    // The exchange uses the word up, so one read ends with 0 bytes and the next goes to ReadFile.
    // Nothing is started on `overlapped` in this case.
    if (readZero.exchange(false)) {
        *read = 0;
        *error = 0;
        return 1;
    }
    const BOOL result = ReadFile(reinterpret_cast<HANDLE>(handle), buffer, count, read,
                                 static_cast<LPOVERLAPPED>(overlapped));
    // An overlapped read still under way also arrives here as FALSE, with ERROR_IO_PENDING as its
    // error, so a result of 0 alone does not mean the read failed.
    setError(error, result);
    return result;
}

__attribute__((visibility("default"))) std::int32_t VantrelScreenPipeWrite(intptr_t handle, const std::uint8_t *buffer,
                                                                           std::uint32_t count, std::uint32_t *written,
                                                                           void *overlapped, std::uint32_t *error)
{
    const BOOL result = WriteFile(reinterpret_cast<HANDLE>(handle), buffer, count, written,
                                  static_cast<LPOVERLAPPED>(overlapped));
    setError(error, result);
    // All bytes have gone out and only the count is lowered: a write of 100 reports 99. A write of
    // 0 is left alone because the unsigned count would wrap. A write that stays pending is not
    // shortened, as its count comes from VantrelScreenPipeResult.
    if (result && partialWrite && *written > 0) {
        *written -= 1;
    }
    return result;
}

__attribute__((visibility("default"))) std::int32_t VantrelScreenPipeResult(intptr_t handle, void *overlapped,
                                                                            std::uint32_t *transferred,
                                                                            std::int32_t wait, std::uint32_t *error)
{
    // With `wait` 0 an unfinished operation returns FALSE and ERROR_IO_INCOMPLETE; any other value
    // blocks until it ends.
    const BOOL result = GetOverlappedResult(reinterpret_cast<HANDLE>(handle), static_cast<LPOVERLAPPED>(overlapped),
                                            transferred, wait);
    setError(error, result);
    return result;
}

} // extern "C"
