#include "platform/atomic_file_replace.h"

#include "platform/directory_sync.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

void replaceFileAtomically(const QString &temporaryPath, const QString &targetPath)
{
    const QByteArray from = QFile::encodeName(QFileInfo(temporaryPath).absoluteFilePath());
    const QByteArray to = QFile::encodeName(QFileInfo(targetPath).absoluteFilePath());
    // The bytes reach the disk before the name does, or a crash could leave an empty target.
    const int descriptor = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw AtomicReplaceError("Atomic replacement failed", targetPath, errno);
    }
    const bool synced = ::fsync(descriptor) == 0;
    const int syncError = errno;
    ::close(descriptor);
    if (!synced) {
        throw AtomicReplaceError("Atomic replacement failed", targetPath, syncError);
    }
    if (std::rename(from.constData(), to.constData()) != 0) {
        throw AtomicReplaceError("Atomic replacement failed", targetPath, errno);
    }
    (void)syncParentDirectory(targetPath); // the replace happened; a folder that cannot be synced changes nothing
}
