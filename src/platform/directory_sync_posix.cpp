/*
 * Opens the folder that holds the given path and calls fsync on it, reporting failure of either
 * step as false.
 */
#include "platform/directory_sync.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

bool syncParentDirectory(const QString &filePath)
{
    const QByteArray directory = QFile::encodeName(QFileInfo(filePath).absolutePath());
    // O_DIRECTORY makes the open fail on anything but a folder.
    const int descriptor = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}
