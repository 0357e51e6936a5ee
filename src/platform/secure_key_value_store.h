#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The operating system's protected storage for secrets (tokens). Every operation may fail by
// throwing; callers decide what a failure means for them.
class SecureKeyValueStore {
public:
    virtual ~SecureKeyValueStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};
