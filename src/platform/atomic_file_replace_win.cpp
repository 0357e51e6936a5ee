#include "platform/atomic_file_replace.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <string>

void replaceFileAtomically(const QString &temporaryPath, const QString &targetPath)
{
    // Absolute paths in UTF-16 with native separators; the strings are freed with this scope.
    const std::wstring from = QDir::toNativeSeparators(QFileInfo(temporaryPath).absoluteFilePath()).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(QFileInfo(targetPath).absoluteFilePath()).toStdWString();
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; // 1 | 8
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
        throw AtomicReplaceError("Atomic replacement failed", targetPath, long(GetLastError()));
    }
}
