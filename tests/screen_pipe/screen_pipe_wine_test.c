/* Drives the five exports of vantrel_screen_pipe.dll against a named pipe server of its own, on
 * Windows or under Wine: the results and error slots the pipe worker relies on. Prints one line
 * per failed check and exits 1 when any failed. */
#include "screen_pipe/vantrel_screen_pipe.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Holds both ends of one pipe in a single thread: the server end through Win32 directly, the
   client end through the library's exports. That works because the operations are overlapped, so a
   read or write can be started on one end and completed from the other. main runs a fixed sequence
   in which later steps use the pipe state earlier ones left: open without a pipe, open, open
   again, a read finished by the server, a cancelled read, and a frame each way. CHECK counts a
   failure and goes on; only a missing library or export ends the run early. */
#define FRAME_BYTES 65540u
/* Smaller than a frame, so the client has to put one together from parts: 65,540 bytes are eight
   full chunks and 4 bytes more, at least nine reads. */
#define READ_CHUNK 8192u
/* Put into an output slot before a call, so that a slot the export never wrote shows: it is
   neither 0 nor an error code the checks expect. */
#define UNTOUCHED 0xA5A5A5A5u

static int failures = 0;

#define CHECK(condition, ...)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ++failures;                                                                                                \
            printf("FAILED %s:%d: ", __FILE__, __LINE__);                                                              \
            printf(__VA_ARGS__);                                                                                       \
            printf("\n");                                                                                              \
        }                                                                                                              \
    } while (0)

static VantrelScreenPipeAbiFunction pipeAbi;
static VantrelScreenPipeOpenFunction pipeOpen;
static VantrelScreenPipeReadFunction pipeRead;
static VantrelScreenPipeWriteFunction pipeWrite;
static VantrelScreenPipeResultFunction pipeResult;

static FARPROC bindExport(HMODULE library, const char *name)
{
    FARPROC entry = GetProcAddress(library, name);
    CHECK(entry != NULL, "export %s missing", name);
    return entry;
}

/* Cuts the executable's path after its last separator, so C:\t\test.exe gives C:\t\, and appends
   the library's name. The full path keeps LoadLibraryW from searching other directories for a
   library of that name. */
static HMODULE loadBesideExecutable(void)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') {
        --length;
    }
    path[length] = 0;
    wcscat(path, L"vantrel_screen_pipe.dll");
    return LoadLibraryW(path);
}

/* Returns with the connect still pending, so one thread can go on to open the client end. connect
   must stay in place until that has finished, and the caller closes both the handle and the event.
   The limit of one instance is what makes a second open busy. */
static HANDLE createServer(const wchar_t *name, OVERLAPPED *connect)
{
    HANDLE server = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 2 * FRAME_BYTES,
                                     2 * FRAME_BYTES, 0, NULL);
    CHECK(server != INVALID_HANDLE_VALUE, "CreateNamedPipeW failed with %lu", GetLastError());
    memset(connect, 0, sizeof(*connect));
    connect->hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!ConnectNamedPipe(server, connect)) {
        DWORD error = GetLastError();
        CHECK(error == ERROR_IO_PENDING || error == ERROR_PIPE_CONNECTED, "ConnectNamedPipe failed with %lu", error);
    }
    return server;
}

/* Writes all of `bytes` from the server end, waiting for each part. */
static void serverWrite(HANDLE server, const unsigned char *bytes, DWORD count)
{
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof(overlapped));
    overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    DWORD done = 0;
    while (done < count) {
        DWORD written = 0;
        /* Zero with ERROR_IO_PENDING means under way; the wait below then fills written. A pipe
           has no position, so only the buffer pointer moves on with done. */
        if (!WriteFile(server, bytes + done, count - done, &written, &overlapped)) {
            CHECK(GetLastError() == ERROR_IO_PENDING, "server write failed with %lu", GetLastError());
            CHECK(GetOverlappedResult(server, &overlapped, &written, TRUE), "server write result failed");
        }
        done += written;
        ResetEvent(overlapped.hEvent);
    }
    CloseHandle(overlapped.hEvent);
}

/* Loops until count bytes have come, since a byte pipe may hand over fewer per read. With one
   thread, the client's write must have been started before this is called. */
static void serverRead(HANDLE server, unsigned char *bytes, DWORD count)
{
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof(overlapped));
    overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    DWORD done = 0;
    while (done < count) {
        DWORD read = 0;
        if (!ReadFile(server, bytes + done, count - done, &read, &overlapped)) {
            CHECK(GetLastError() == ERROR_IO_PENDING, "server read failed with %lu", GetLastError());
            CHECK(GetOverlappedResult(server, &overlapped, &read, TRUE), "server read result failed");
        }
        done += read;
        ResetEvent(overlapped.hEvent);
    }
    CloseHandle(overlapped.hEvent);
}

/* Polls the non-waiting result until the operation finished, as the pipe worker does. */
static int32_t awaitResult(intptr_t handle, OVERLAPPED *overlapped, uint32_t *transferred, uint32_t *error)
{
    /* 5000 tries about 1 ms apart bound the wait to some seconds. Running out returns 0 with the
       error still IO_INCOMPLETE, which the callers' checks report as a failure. */
    for (int attempt = 0; attempt < 5000; ++attempt) {
        *error = UNTOUCHED;
        int32_t result = pipeResult(handle, overlapped, transferred, 0, error);
        if (result != 0 || *error != VANTREL_PIPE_ERROR_IO_INCOMPLETE) {
            return result;
        }
        Sleep(1);
    }
    return 0;
}

int main(void)
{
    HMODULE library = loadBesideExecutable();
    if (library == NULL) {
        printf("FAILED: vantrel_screen_pipe.dll not loaded (%lu)\n", GetLastError());
        return 1;
    }
    /* The step through void (*)(void) keeps GCC's -Wcast-function-type quiet about the differing
       signatures. */
    pipeAbi = (VantrelScreenPipeAbiFunction)(void (*)(void))bindExport(library, "VantrelScreenPipeAbi");
    pipeOpen = (VantrelScreenPipeOpenFunction)(void (*)(void))bindExport(library, "VantrelScreenPipeOpen");
    pipeRead = (VantrelScreenPipeReadFunction)(void (*)(void))bindExport(library, "VantrelScreenPipeRead");
    pipeWrite = (VantrelScreenPipeWriteFunction)(void (*)(void))bindExport(library, "VantrelScreenPipeWrite");
    pipeResult = (VantrelScreenPipeResultFunction)(void (*)(void))bindExport(library, "VantrelScreenPipeResult");
    if (failures) {
        return 1;
    }

    CHECK(pipeAbi() == 1 && pipeAbi() == 1, "the ABI version is not 1");

    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\Vantrel.ScreenShare.winetest%08lx", GetCurrentProcessId());
    uint32_t error = UNTOUCHED;

    intptr_t none = pipeOpen((const uint16_t *)name, &error);
    CHECK(none == -1 && error == VANTREL_PIPE_ERROR_FILE_NOT_FOUND, "open before the pipe exists: %lld, %u",
          (long long)none, error);

    OVERLAPPED connect;
    HANDLE server = createServer(name, &connect);
    error = UNTOUCHED;
    intptr_t client = pipeOpen((const uint16_t *)name, &error);
    CHECK(client != -1 && error == 0, "open of the existing pipe: %lld, %u", (long long)client, error);

    error = UNTOUCHED;
    intptr_t busy = pipeOpen((const uint16_t *)name, &error);
    CHECK(busy == -1 && error == VANTREL_PIPE_ERROR_PIPE_BUSY, "open while the one instance is taken: %lld, %u",
          (long long)busy, error);

    DWORD ignored = 0;
    GetOverlappedResult(server, &connect, &ignored, TRUE);

    /* A read with nothing to read is pending; its result is incomplete until the server writes. */
    OVERLAPPED readOp;
    memset(&readOp, 0, sizeof(readOp));
    readOp.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    /* The pending read writes here after pipeRead has returned, so buffer and readOp must stay in
       place until its result is in. */
    static unsigned char readBuffer[READ_CHUNK];
    uint32_t count = UNTOUCHED;
    error = UNTOUCHED;
    int32_t started = pipeRead(client, readBuffer, READ_CHUNK, &count, &readOp, &error);
    CHECK(started == 0 && error == VANTREL_PIPE_ERROR_IO_PENDING, "pending read: %d, %u", started, error);
    error = UNTOUCHED;
    int32_t unfinished = pipeResult(client, &readOp, &count, 0, &error);
    CHECK(unfinished == 0 && error == VANTREL_PIPE_ERROR_IO_INCOMPLETE, "unfinished read's result: %d, %u",
          unfinished, error);
    /* Five bytes are enough to finish a read of 8192: a byte pipe hands over what there is. */
    serverWrite(server, (const unsigned char *)"hello", 5);
    int32_t finished = awaitResult(client, &readOp, &count, &error);
    CHECK(finished != 0 && error == 0 && count == 5 && memcmp(readBuffer, "hello", 5) == 0,
          "finished read: %d, %u, %u bytes", finished, error, count);

    /* A cancelled read ends with 995. */
    ResetEvent(readOp.hEvent);
    error = UNTOUCHED;
    started = pipeRead(client, readBuffer, READ_CHUNK, &count, &readOp, &error);
    CHECK(started == 0 && error == VANTREL_PIPE_ERROR_IO_PENDING, "second pending read: %d, %u", started, error);
    /* NULL covers this process's outstanding operations on the handle; the read is the only one. */
    CancelIoEx((HANDLE)client, NULL);
    error = UNTOUCHED;
    /* Waits this time (the 1), because CancelIoEx only asks for the cancellation. readOp and its
       buffer can be used again once the read has ended. */
    int32_t cancelled = pipeResult(client, &readOp, &count, 1, &error);
    CHECK(cancelled == 0 && error == VANTREL_PIPE_ERROR_OPERATION_ABORTED, "cancelled read: %d, %u", cancelled,
          error);

    /* A whole frame, 65,540 bytes, each way. */
    static unsigned char frame[FRAME_BYTES];
    static unsigned char received[FRAME_BYTES];
    for (uint32_t i = 0; i < FRAME_BYTES; ++i) {
        /* Neighbouring bytes differ, so a shift by one shows: the frame begins 7, 38, 69, and
           index 9 gives 286, stored as 30. */
        frame[i] = (unsigned char)(i * 31u + 7u);
    }
    OVERLAPPED writeOp;
    memset(&writeOp, 0, sizeof(writeOp));
    writeOp.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    uint32_t written = UNTOUCHED;
    error = UNTOUCHED;
    int32_t wrote = pipeWrite(client, frame, FRAME_BYTES, &written, &writeOp, &error);
    CHECK((wrote != 0 && error == 0) || (wrote == 0 && error == VANTREL_PIPE_ERROR_IO_PENDING),
          "frame write: %d, %u", wrote, error);
    /* Read before the write's result is awaited: a write still pending may need this end drained
       to finish. */
    serverRead(server, received, FRAME_BYTES);
    if (wrote == 0) {
        wrote = awaitResult(client, &writeOp, &written, &error);
    }
    CHECK(wrote != 0 && error == 0 && written == FRAME_BYTES, "frame write result: %d, %u, %u bytes", wrote, error,
          written);
    CHECK(memcmp(frame, received, FRAME_BYTES) == 0, "the server read another frame than was written");

    /* serverWrite returns before the client reads anything, which the pipe's buffers of 131,080
       bytes allow; with smaller ones this thread could wait here for a reader that never comes. */
    serverWrite(server, frame, FRAME_BYTES);
    /* Cleared because it still holds the same frame from the other direction, and old bytes would
       pass the comparison. */
    memset(received, 0, sizeof(received));
    uint32_t total = 0;
    /* A failed check inside the loop ends the reading, so reads that bring nothing cannot repeat
       for ever. After an earlier failure no byte is read at all, and the check after the loop
       fails as well. */
    while (total < FRAME_BYTES && failures == 0) {
        ResetEvent(readOp.hEvent);
        count = 0;
        error = UNTOUCHED;
        int32_t result = pipeRead(client, readBuffer, READ_CHUNK, &count, &readOp, &error);
        if (result == 0) {
            CHECK(error == VANTREL_PIPE_ERROR_IO_PENDING, "frame read: %u", error);
            result = awaitResult(client, &readOp, &count, &error);
        }
        CHECK(result != 0 && error == 0 && count > 0 && count <= READ_CHUNK, "frame read result: %d, %u, %u",
              result, error, count);
        memcpy(received + total, readBuffer, count);
        total += count;
    }
    CHECK(total == FRAME_BYTES && memcmp(frame, received, FRAME_BYTES) == 0, "the client read another frame");

    CloseHandle((HANDLE)client);
    CloseHandle(server);
    CloseHandle(readOp.hEvent);
    CloseHandle(writeOp.hEvent);
    CloseHandle(connect.hEvent);
    FreeLibrary(library);
    if (failures == 0) {
        printf("vantrel_screen_pipe: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
