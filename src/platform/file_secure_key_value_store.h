#pragma once

#include "platform/secure_key_value_store.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

class QSaveFile;

// Secrets kept as one small JSON object {key: value} in one file, protected by the platform
// (subclasses say how) and replaced atomically on every change. Every operation reads the file
// afresh, so what is answered is what is on disk. A file that cannot be turned back into entries
// (damaged, or protected for another user) reads as empty and is deleted: its secrets are lost
// either way, and the next write starts a fresh file. Failing file access throws StorageIoError.
class FileSecureKeyValueStore : public SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) final;
    QCoro::Task<void> write(QString key, QString value) final;
    QCoro::Task<void> remove(QString key) final;

    [[nodiscard]] const QString &directory() const { return _directory; }
    [[nodiscard]] const QString &filePath() const { return _filePath; }

protected:
    FileSecureKeyValueStore(QString directory, const QString &fileName);

    // The bytes written for the entries' JSON document, and back. `unprotect` answers none for
    // bytes it cannot turn back; `protect` throws StorageIoError when it cannot protect.
    [[nodiscard]] virtual QByteArray protect(const QByteArray &document) const = 0;
    [[nodiscard]] virtual std::optional<QByteArray> unprotect(const QByteArray &stored) const = 0;
    // Creates the directory; subclasses restrict who may enter it.
    virtual void prepareDirectory() const;
    // Called on the opened save file before anything is written into it.
    virtual void restrictFile(QSaveFile &file) const;

private:
    using Entries = std::map<QString, QString>;
    [[nodiscard]] Entries load() const;
    void save(const Entries &entries) const;

    QString _directory;
    QString _filePath;
};
