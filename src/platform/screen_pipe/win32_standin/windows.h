/* The part of the Win32 API that the screen pipe library and the pipe worker call, for hosts
 * without Windows: a stand-in kernel (win32_standin_posix.cpp) with the same calls and the same results,
 * where a named pipe "\\.\pipe\<name>" is a local stream socket named after it. Built only into
 * the stand-in; the names map onto prefixed symbols so that nothing else in the process sees them. */
#ifndef VANTREL_WIN32_STANDIN_WINDOWS_H
#define VANTREL_WIN32_STANDIN_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef uint32_t DWORD;
typedef DWORD *LPDWORD;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef void *LPVOID;
typedef void *PVOID;
typedef const void *LPCVOID;
typedef uint16_t WCHAR;
typedef const WCHAR *LPCWSTR;
typedef uintptr_t ULONG_PTR;
typedef struct VantrelStandinSecurityAttributes *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } Offsets;
        PVOID Pointer;
    } Position;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define DLL_PROCESS_ATTACH 1u

#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_PIPE_BUSY 231u
#define ERROR_NO_DATA 232u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_NOT_FOUND 1168u

#define CreateFileW vantrel_standin_CreateFileW
#define ReadFile vantrel_standin_ReadFile
#define WriteFile vantrel_standin_WriteFile
#define GetOverlappedResult vantrel_standin_GetOverlappedResult
#define CreateEventW vantrel_standin_CreateEventW
#define ResetEvent vantrel_standin_ResetEvent
#define SetEvent vantrel_standin_SetEvent
#define CancelIoEx vantrel_standin_CancelIoEx
#define CloseHandle vantrel_standin_CloseHandle
#define GetLastError vantrel_standin_GetLastError
#define SetLastError vantrel_standin_SetLastError
#define DisableThreadLibraryCalls vantrel_standin_DisableThreadLibraryCalls

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL ResetEvent(HANDLE event);
BOOL SetEvent(HANDLE event);
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError(void);
void SetLastError(DWORD error);
BOOL DisableThreadLibraryCalls(HINSTANCE module);

#ifdef __cplusplus
}
#endif

#endif
