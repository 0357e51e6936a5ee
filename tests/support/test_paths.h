#pragma once

// Where tests find the source tree and where they keep what they write. Both come from the
// environment CTest sets for every test (see vantrel_test), never from paths compiled in, so the
// same object files serve every checkout and the compiler cache hits across clones.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QString>
#include <QtGlobal>

#include <string>

namespace vantrel::test {

// The checkout's root: VANTREL_SOURCE_DIR, else the source folder that the CMakeCache.txt of the
// enclosing build directory names (a test listed or run by hand from its build folder), else the
// working directory.
inline QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_SOURCE_DIR");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    static const QString fromBuildTree = [] {
        const QStringList starts{QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                                         : QString(),
                                 QDir::currentPath()};
        for (const QString &start : starts) {
            for (QDir dir(start); !start.isEmpty(); ) {
                QFile cache(dir.filePath(QStringLiteral("CMakeCache.txt")));
                if (cache.open(QIODevice::ReadOnly | QIODevice::Text)) {
                    const QByteArray key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
                    while (!cache.atEnd()) {
                        const QByteArray line = cache.readLine().trimmed();
                        if (line.startsWith(key)) {
                            return QString::fromUtf8(line.mid(key.size()));
                        }
                    }
                }
                if (!dir.cdUp()) {
                    break;
                }
            }
        }
        return QDir::currentPath();
    }();
    return fromBuildTree;
}

// A file or folder of the checkout, by its path from the root ("tests/fixtures/…").
inline QString sourcePath(const QString &relative)
{
    return sourceDir() + QLatin1Char('/') + relative;
}

inline std::string sourcePathStd(const char *relative)
{
    return sourcePath(QString::fromUtf8(relative)).toStdString();
}

// A folder for a test's output (screenshots, sheets), created on first use. CTest runs every test
// in its build folder, so this is under the build directory.
inline QString outputDir(const QString &name)
{
    const QString dir = QDir::currentPath() + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    return dir;
}

} // namespace vantrel::test
