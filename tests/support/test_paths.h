#pragma once

// Where tests find the source tree and where they keep what they write. Both come from the
// environment CTest sets for every test (see vantrel_test), never from paths compiled in, so the
// same object files serve every checkout and the compiler cache hits across clones.

#include <QDir>
#include <QString>
#include <QtGlobal>

#include <string>

namespace vantrel::test {

// The checkout's root: VANTREL_SOURCE_DIR, or the working directory when run by hand from it.
inline QString sourceDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VANTREL_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QDir::currentPath() : fromEnvironment;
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
