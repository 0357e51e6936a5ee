#include "platform/modules/client_module.h"

#include "base/log/safe_debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace {

constexpr int kFoldersUp = 6;

} // namespace

QFunctionPointer resolveClientModuleEntry(const char *name, const char *entry)
{
    if (QCoreApplication::instance() == nullptr) {
        return nullptr;
    }
    QDir dir(QCoreApplication::applicationDirPath());
    for (int depth = 0; depth < kFoldersUp; ++depth) {
        // The handle may go: the library stays loaded, and its objects live as long as the program.
        QLibrary module(dir.filePath(QStringLiteral("modules/") + QString::fromLatin1(name)));
        if (module.load()) {
            const QFunctionPointer resolved = module.resolve(entry);
            if (!resolved) {
                safeDebugLog(QStringLiteral("client-module-entry:%1").arg(QString::fromLatin1(name)));
            }
            return resolved;
        }
        if (!dir.cdUp()) {
            break;
        }
    }
    safeDebugLog(QStringLiteral("client-module-load:%1").arg(QString::fromLatin1(name)));
    return nullptr;
}
