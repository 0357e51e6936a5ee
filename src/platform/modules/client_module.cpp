#include "platform/modules/client_module.h"

#include "base/log/safe_debug_log.h"

#include <QCoreApplication>
#include <QLibrary>

namespace {

// The folders a module is looked for in: "modules" beside the program, and in a development build
// the build tree's modules too. Never a parent folder of the program's, which anyone may own.
QStringList moduleFolders()
{
    QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/modules")};
#ifdef VANTREL_CLIENT_MODULES_DEVELOPMENT_FOLDER
    folders.append(QStringLiteral(VANTREL_CLIENT_MODULES_DEVELOPMENT_FOLDER));
#endif
    return folders;
}

} // namespace

QFunctionPointer resolveClientModuleEntry(const char *name, const char *entry)
{
    if (QCoreApplication::instance() == nullptr) {
        return nullptr;
    }
    for (const QString &folder : moduleFolders()) {
        // The handle may go: the library stays loaded, and its objects live as long as the program.
        QLibrary module(folder + u'/' + QString::fromLatin1(name));
        if (module.load()) {
            const QFunctionPointer resolved = module.resolve(entry);
            if (!resolved) {
                safeDebugLog(QStringLiteral("client-module-entry:%1").arg(QString::fromLatin1(name)));
            }
            return resolved;
        }
    }
    safeDebugLog(QStringLiteral("client-module-load:%1").arg(QString::fromLatin1(name)));
    return nullptr;
}
