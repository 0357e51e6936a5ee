// The stand-in kernel: events and overlapped named-pipe client handles over local stream sockets,
// with the results Windows gives (see windows.h beside this file). An operation that cannot finish
// at once is kept pending on its handle and makes progress whenever its result is asked for, so
// the caller sees what it sees on Windows: 997 when started, 996 while unfinished, 995 once
// cancelled, the byte count when done.

#include "platform/screen_pipe/win32_standin/windows.h"
#include "platform/screen_pipe/win32_standin/win32_standin_pipes.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The values that OVERLAPPED::Internal takes here. GetOverlappedResult reads them back once the
// operation has left its pipe's slot.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusPipeBroken = 0xC000014B;
constexpr ULONG_PTR kStatusPipeClosing = 0xC00000B1;

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr char kSocketPrefix[] = "vantrel-pipe/";

struct Event {
    bool manualReset = true;
    bool signalled = false;
};

// One overlapped read or write in flight: where its bytes go or come from, and how far it got.
struct Operation {
    bool write = false;
    std::uint8_t *target = nullptr;
    const std::uint8_t *source = nullptr;
    DWORD count = 0;
    DWORD done = 0;
    OVERLAPPED *overlapped = nullptr;
};

// One slot for each direction, so a read and a write can be pending together but never two of the
// same kind. Destroying a Pipe leaves `fd` open; CloseHandle closes it.
struct Pipe {
    int fd = -1;
    std::optional<Operation> read;
    std::optional<Operation> write;
};

using Object = std::variant<Event, Pipe>;

// The process's handle table, as the system keeps one per process: every thread of the process
// sees the same handles, so it is one table for the process, behind its lock.
struct Kernel {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<Object>> objects;
    // Handles run 0x100, 0x104, 0x108 and are not reused, so a handle kept after its close finds
    // nothing instead of a newer object.
    std::uintptr_t next = 0x100;
};

Kernel &kernel()
{
    static Kernel table;
    return table;
}

// Kept per thread, as on Windows, so a failure in one thread does not change what another reads
// from GetLastError.
thread_local DWORD lastError = 0;

BOOL fail(DWORD error)
{
    lastError = error;
    return FALSE;
}

// Takes the lock itself, so it must not be called with the lock held: the mutex is not recursive.
HANDLE insert(Object object)
{
    Kernel &k = kernel();
    std::lock_guard lock(k.mutex);
    const std::uintptr_t handle = k.next;
    k.next += 4;
    k.objects.emplace(handle, std::make_shared<Object>(std::move(object)));
    return reinterpret_cast<HANDLE>(handle);
}

// Under the lock.
Object *find(HANDLE handle)
{
    auto &objects = kernel().objects;
    const auto found = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == objects.end() ? nullptr : found->second.get();
}

// Under the lock. An event's handle gives null just as an unknown one does, so callers answer both
// with ERROR_INVALID_HANDLE.
Pipe *findPipe(HANDLE handle)
{
    Object *object = find(handle);
    return object != nullptr ? std::get_if<Pipe>(object) : nullptr;
}

// Under the lock. A null or unknown handle is ignored, so an operation whose record has no event
// still runs and is followed through its result alone.
void signal(HANDLE handle, bool state)
{
    if (Object *object = find(handle)) {
        if (auto *event = std::get_if<Event>(object)) {
            event->signalled = state;
        }
    }
}

// Converts UTF-16 to UTF-8; null gives an empty string, which pipeSocketName then rejects.
std::string utf8Of(LPCWSTR text)
{
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (std::size_t i = 0; text[i] != 0; ++i) {
        std::uint32_t cp = text[i];
        // Looking one unit ahead stays within the text, since text[i] is not the terminator. The
        // pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98
        // 80.
        if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A vanished peer is reported by direction, as Windows does for pipes: 232 to a writer, 109 to a
// reader.
DWORD errorOfSocket(int error, bool write)
{
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return write ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The counterpart of errorOfStatus. A failure is stored in the record as a status and turned back
// when asked for again: 109 becomes kStatusPipeBroken and then 109 once more, while errors without
// a status of their own come back as ERROR_GEN_FAILURE.
ULONG_PTR statusOf(DWORD error)
{
    switch (error) {
    case ERROR_BROKEN_PIPE:
        return kStatusPipeBroken;
    case ERROR_NO_DATA:
        return kStatusPipeClosing;
    default:
        return 0xC0000001; // STATUS_UNSUCCESSFUL
    }
}

DWORD errorOfStatus(ULONG_PTR status)
{
    switch (status) {
    case kStatusCancelled:
        return ERROR_OPERATION_ABORTED;
    case kStatusPipeBroken:
        return ERROR_BROKEN_PIPE;
    case kStatusPipeClosing:
        return ERROR_NO_DATA;
    default:
        return ERROR_GEN_FAILURE;
    }
}

enum class Progress { finished, pending, failed };

// Moves the operation on without waiting; under the lock. A failure leaves its error in `error`.
Progress advance(Pipe &pipe, Operation &operation, DWORD &error)
{
    // A write loops until all its bytes are sent, and an empty write finishes without entering.
    // The second condition lets a read of zero bytes in, so that it finishes at the check below
    // without touching the socket.
    while (operation.done < operation.count || (!operation.write && operation.done == 0)) {
        if (operation.write) {
            // Resumes after the bytes already sent: if 60 of 100 went out, the next round offers
            // the 40 from source + 60. MSG_NOSIGNAL turns a closed peer into EPIPE; without it
            // SIGPIPE could end the process.
            const ssize_t sent = ::send(pipe.fd, operation.source + operation.done, operation.count - operation.done,
                                        MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                // Being interrupted counts as pending too: nothing was transferred, and the next
                // query tries again.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return Progress::pending;
                }
                error = errorOfSocket(errno, true);
                return Progress::failed;
            }
            operation.done += static_cast<DWORD>(sent);
        } else {
            if (operation.count == 0) {
                return Progress::finished;
            }
            const ssize_t got = ::recv(pipe.fd, operation.target, operation.count, MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return Progress::pending;
                }
                error = errorOfSocket(errno, false);
                return Progress::failed;
            }
            // Zero can only mean end of stream here, because reads of zero bytes have already
            // returned.
            if (got == 0) {
                error = ERROR_BROKEN_PIPE; // the server end is gone, as a pipe reports it
                return Progress::failed;
            }
            // With a count of 4096 and 10 bytes waiting, the read finishes with 10.
            operation.done = static_cast<DWORD>(got);
            return Progress::finished; // a read takes what is there, like a byte-mode pipe
        }
    }
    return Progress::finished;
}

// Under the lock, since it signals the event through the handle table. The status and byte count
// stay in the record, where GetOverlappedResult finds them after the slot is emptied.
void complete(OVERLAPPED *overlapped, ULONG_PTR status, DWORD transferred)
{
    overlapped->Internal = status;
    overlapped->InternalHigh = transferred;
    signal(overlapped->hEvent, true);
}

// Shared by ReadFile and WriteFile: tries the operation at once and parks it in the pipe's slot
// only if it cannot finish. A parked operation keeps the caller's buffer and record by pointer, so
// both must stay valid until it completes or is cancelled.
BOOL start(HANDLE file, bool write, std::uint8_t *target, const std::uint8_t *source, DWORD count, LPDWORD transferred,
           LPOVERLAPPED overlapped)
{
    std::lock_guard lock(kernel().mutex);
    Pipe *pipe = findPipe(file);
    if (pipe == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    std::optional<Operation> &slot = write ? pipe->write : pipe->read;
    // There is no synchronous mode, so a record is required. A second operation in the same
    // direction is refused while the first is pending.
    if (overlapped == nullptr || slot.has_value()) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Cleared before the attempt, so that a signal left from the record's previous operation is
    // not taken for this one's completion.
    signal(overlapped->hEvent, false);
    Operation operation{write, target, source, count, 0, overlapped};
    DWORD error = 0;
    switch (advance(*pipe, operation, error)) {
    case Progress::finished:
        // Recorded even on immediate success, so that the caller may still ask GetOverlappedResult
        // for the same outcome.
        complete(overlapped, kStatusSuccess, operation.done);
        if (transferred != nullptr) {
            *transferred = operation.done;
        }
        lastError = 0;
        return TRUE;
    case Progress::pending:
        overlapped->Internal = kStatusPending;
        overlapped->InternalHigh = 0;
        // The copy includes `done`, so a partly sent write continues where it stopped.
        slot = operation;
        return fail(ERROR_IO_PENDING);
    case Progress::failed:
        break;
    }
    return fail(error);
}

} // namespace

extern "C" {

// Opens the client end of a pipe by connecting a socket. The one form accepted is read and write
// access, no sharing, an existing pipe and overlapped I/O; anything else fails with
// ERROR_INVALID_PARAMETER.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE)
{
    if (access != (GENERIC_READ | GENERIC_WRITE) || shareMode != 0 || disposition != OPEN_EXISTING
        || (flags & FILE_FLAG_OVERLAPPED) == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string name = win32_standin::pipeSocketName(utf8Of(path));
    if (name.empty()) {
        fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Non-blocking from the start, so that connecting to a server with a full backlog returns
    // EAGAIN instead of waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length must end exactly at the name. In the abstract namespace every byte counts, so
    // passing the whole structure would add the trailing zeros to the name and address another
    // socket.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        // No listening instance is "not found"; a server with no free instance (its backlog
        // full) is "busy".
        switch (error) {
        case EAGAIN:
            fail(ERROR_PIPE_BUSY);
            break;
        case ECONNREFUSED:
        case ENOENT:
            fail(ERROR_FILE_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
            fail(ERROR_ACCESS_DENIED);
            break;
        default:
            fail(ERROR_GEN_FAILURE);
            break;
        }
        return INVALID_HANDLE_VALUE;
    }
    lastError = 0;
    Pipe pipe;
    pipe.fd = fd;
    return insert(std::move(pipe));
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    return start(file, false, static_cast<std::uint8_t *>(buffer), nullptr, count, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped)
{
    return start(file, true, nullptr, static_cast<const std::uint8_t *>(buffer), count, written, overlapped);
}

// Besides reporting the result, this is what moves a pending operation on: each round finds it by
// its record's address and calls advance. Without `wait` there is one attempt; with it, rounds
// repeat until the operation finishes, fails or is cancelled.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    if (overlapped == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    for (;;) {
        int fd = -1;
        short events = 0;
        {
            // Held for one round only and released before the poll, so that other threads can use
            // or cancel handles meanwhile. The pipe and its slot are therefore looked up afresh
            // each time.
            std::lock_guard lock(kernel().mutex);
            Pipe *pipe = findPipe(file);
            if (pipe == nullptr) {
                return fail(ERROR_INVALID_HANDLE);
            }
            std::optional<Operation> *slot = nullptr;
            if (pipe->read && pipe->read->overlapped == overlapped) {
                slot = &pipe->read;
            } else if (pipe->write && pipe->write->overlapped == overlapped) {
                slot = &pipe->write;
            }
            if (slot == nullptr) {
                // Nothing in flight: the record holds the outcome of its last operation.
                if (overlapped->Internal == kStatusPending) {
                    return fail(ERROR_IO_INCOMPLETE);
                }
                if (transferred != nullptr) {
                    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
                }
                // A cancelled operation ends here: CancelIoEx emptied its slot and left
                // kStatusCancelled, which becomes 995.
                if (overlapped->Internal != kStatusSuccess) {
                    return fail(errorOfStatus(overlapped->Internal));
                }
                lastError = 0;
                return TRUE;
            }
            Operation &operation = **slot;
            DWORD error = 0;
            switch (advance(*pipe, operation, error)) {
            case Progress::finished:
                complete(overlapped, kStatusSuccess, operation.done);
                if (transferred != nullptr) {
                    *transferred = operation.done;
                }
                // Frees the direction for the next operation; until then start refuses one.
                slot->reset();
                lastError = 0;
                return TRUE;
            case Progress::failed:
                complete(overlapped, statusOf(error), operation.done);
                if (transferred != nullptr) {
                    *transferred = operation.done;
                }
                slot->reset();
                return fail(error);
            case Progress::pending:
                break;
            }
            if (!wait) {
                return fail(ERROR_IO_INCOMPLETE);
            }
            // Copied out because `pipe` and `operation` may be used only under the lock. The
            // poll's own result is not needed: after readiness, timeout or interruption alike, the
            // next round's advance decides.
            fd = pipe->fd;
            events = operation.write ? POLLOUT : POLLIN;
        }
        // A waiting query blocks until the socket can move on; a cancellation from another thread
        // is seen within the poll's period.
        pollfd entry{fd, events, 0};
        ::poll(&entry, 1, 20);
    }
}

// Security attributes and the name are ignored, so two calls with the same name give two separate
// events.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    lastError = 0;
    return insert(Event{manualReset != FALSE, initialState != FALSE});
}

BOOL ResetEvent(HANDLE event)
{
    std::lock_guard lock(kernel().mutex);
    Object *object = find(event);
    if (object == nullptr || !std::holds_alternative<Event>(*object)) {
        return fail(ERROR_INVALID_HANDLE);
    }
    std::get<Event>(*object).signalled = false;
    lastError = 0;
    return TRUE;
}

BOOL SetEvent(HANDLE event)
{
    std::lock_guard lock(kernel().mutex);
    Object *object = find(event);
    if (object == nullptr || !std::holds_alternative<Event>(*object)) {
        return fail(ERROR_INVALID_HANDLE);
    }
    std::get<Event>(*object).signalled = true;
    lastError = 0;
    return TRUE;
}

// Completes the matching operations within the call, with a count of 0 and their events signalled;
// a null record matches both directions. A later GetOverlappedResult then returns at once instead
// of waiting.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    std::lock_guard lock(kernel().mutex);
    Pipe *pipe = findPipe(file);
    if (pipe == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    bool cancelled = false;
    for (std::optional<Operation> *slot : {&pipe->read, &pipe->write}) {
        if (*slot && (overlapped == nullptr || (*slot)->overlapped == overlapped)) {
            complete((*slot)->overlapped, kStatusCancelled, 0);
            slot->reset();
            cancelled = true;
        }
    }
    // Nothing was in flight, for instance because the operation had already completed. Its stored
    // outcome is left as it was.
    if (!cancelled) {
        return fail(ERROR_NOT_FOUND);
    }
    lastError = 0;
    return TRUE;
}

// Pending operations vanish with the pipe's slots, so they have to be cancelled or collected
// before the handle is closed.
BOOL CloseHandle(HANDLE object)
{
    std::shared_ptr<Object> closed;
    {
        Kernel &k = kernel();
        std::lock_guard lock(k.mutex);
        const auto found = k.objects.find(reinterpret_cast<std::uintptr_t>(object));
        if (found == k.objects.end()) {
            return fail(ERROR_INVALID_HANDLE);
        }
        // Taken out of the table under the lock, so that no later lookup finds it; the socket is
        // closed and the object freed after the lock is released.
        closed = std::move(found->second);
        k.objects.erase(found);
    }
    if (auto *pipe = std::get_if<Pipe>(closed.get())) {
        ::close(pipe->fd);
    }
    lastError = 0;
    return TRUE;
}

DWORD GetLastError(void)
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

BOOL DisableThreadLibraryCalls(HINSTANCE)
{
    return TRUE;
}

} // extern "C"

namespace win32_standin {

// Maps "\\.\pipe\abc" to a NUL followed by "vantrel-pipe/abc", 17 bytes in all. The prefix must
// match exactly, including case, and something must follow it.
std::string pipeSocketName(const std::string &pipeNameUtf8)
{
    const std::string prefix(kPipePrefix);
    if (pipeNameUtf8.size() <= prefix.size() || pipeNameUtf8.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    std::string name(1, '\0');
    name += kSocketPrefix;
    name += pipeNameUtf8.substr(prefix.size());
    // The name may fill sun_path to its last byte, as CreateFileW passes an explicit length and no
    // terminator is needed. This check also bounds the memcpy there.
    if (name.size() > sizeof(sockaddr_un::sun_path)) {
        return {};
    }
    return name;
}

// Counts table entries, so the number returns to its earlier value once each created handle has
// been closed.
std::size_t openHandles()
{
    Kernel &k = kernel();
    std::lock_guard lock(k.mutex);
    return k.objects.size();
}

} // namespace win32_standin
