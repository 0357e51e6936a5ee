#pragma once

#include <QString>

// Makes a rename inside the file's folder durable: after an atomic replace (write a temporary
// file, sync it, rename it over the old one), the folder entry itself must reach the disk too, or
// a power loss can bring back the old file or none. False when the folder could not be synced.
[[nodiscard]] bool syncParentDirectory(const QString &filePath);
