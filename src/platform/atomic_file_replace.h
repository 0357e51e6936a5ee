#pragma once

#include <QString>

#include <stdexcept>
#include <string>

// Puts a fully written temporary file in place of a target, so that the target holds either its
// previous content or the whole new file, never a part: on POSIX the temporary file is synced,
// renamed over the target and the folder entry synced; on Windows MoveFileExW replaces it with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. Both paths must be on the same volume (the
// temporary file lies next to the target).
class AtomicReplaceError final : public std::runtime_error {
public:
    AtomicReplaceError(const std::string &message, QString path, long systemCode)
        : std::runtime_error(message), _path(std::move(path)), _systemCode(systemCode)
    {
    }

    // The target that was not replaced.
    [[nodiscard]] const QString &path() const { return _path; }
    // errno on POSIX, GetLastError() on Windows.
    [[nodiscard]] long systemCode() const { return _systemCode; }

private:
    QString _path;
    long _systemCode;
};

// Throws AtomicReplaceError "Atomic replacement failed" (with the system's code) when the move
// did not happen; the temporary file is then left for the caller to delete.
void replaceFileAtomically(const QString &temporaryPath, const QString &targetPath);
