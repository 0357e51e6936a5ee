#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

// nlohmann's code is instantiated once, in shared/json/json_instances.cpp; a unit that includes
// <nlohmann/json.hpp> itself misses the extern declarations of shared/json/json.h and compiles its
// own copy again. The check reads the tree, so a new file that does it fails here, named.
TEST(JsonIncludes, NlohmannIsIncludedOnlyThroughTheSharedHeader)
{
    const QString root = vantrel::test::sourceDir();
    const QByteArray include = QByteArray("#include <nlohmann/") + "json.hpp>"; // split: not a hit itself
    QStringList offenders;
    for (const char *folder : {"src", "tests", "bench"}) {
        QDirIterator files(root + "/" + folder, {"*.h", "*.hpp", "*.cpp"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(QStringLiteral("/src/shared/json/json.h")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            if (file.readAll().contains(include))
                offenders.append(path.mid(root.size() + 1));
        }
    }
    EXPECT_GT(root.size(), 0);
    EXPECT_TRUE(QFile::exists(root + "/src/shared/json/json.h")) << "source tree not found at " << root.toStdString();
    EXPECT_TRUE(offenders.isEmpty()) << "include shared/json/json.h instead: "
                                     << offenders.join(QStringLiteral(", ")).toStdString();
}
