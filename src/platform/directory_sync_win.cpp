#include "platform/directory_sync.h"

#include <QFileInfo>

#include <windows.h>

bool syncParentDirectory(const QString &filePath)
{
    // A folder opened for backup semantics can be flushed like a file; NTFS then has the rename
    // in its journal on disk.
    const std::wstring directory = QFileInfo(filePath).absolutePath().toStdWString();
    HANDLE handle = CreateFileW(directory.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool synced = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return synced;
}
