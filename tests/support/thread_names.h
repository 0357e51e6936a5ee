#pragma once

// The threads of the test's own process by name, for tests that a component's thread ends with it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace vantrel::test {

// Threads alive named `name`, as the system keeps a thread's name: its first 15 characters.
inline int threadsNamed(const QByteArray &name)
{
    int count = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.left(15)) {
            ++count;
        }
    }
    return count;
}

} // namespace vantrel::test
