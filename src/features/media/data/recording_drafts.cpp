#include "features/media/data/recording_drafts.h"

#include "platform/directory_sync.h"
#include "shared/errors/state_error.h"
#include "shared/text/whole_text_pattern.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace {

QString draftPath(const QString &key, const std::optional<QString> &directory)
{
    static const WholeTextPattern pattern(u"[a-f0-9]{64}");
    if (!pattern.matches(key)) {
        throw std::invalid_argument("draft key");
    }
    const QString base = directory ? *directory : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString folder = QDir(base).filePath(QStringLiteral("recording-drafts"));
    if (!QDir().mkpath(folder)) {
        throw StateError("Recording directory unavailable.");
    }
    return QDir(folder).filePath(key);
}

// At most `limit` + 1 bytes in one step from the open file: a file that grew past the limit
// after any earlier look at its size is still refused, and never read whole.
QByteArray readAtMost(QFile &file, qint64 limit)
{
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) {
        throw StateError("Recording size invalid.");
    }
    return bytes;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> readMediaRecordingDraft(QString key, std::optional<QString> directory)
{
    const QString path = draftPath(key, directory);
    QFile file(path);
    if (!file.exists()) {
        co_return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError("Recording read failed.");
    }
    co_return readAtMost(file, kMediaRecordingDraftMaxBytes);
}

QCoro::Task<void> writeMediaRecordingDraft(QString key, QByteArray bytes, std::optional<QString> directory)
{
    const QString path = draftPath(key, directory);
    if (bytes.size() > kMediaRecordingDraftMaxBytes) {
        throw StateError("Recording size invalid.");
    }
    if (!QFile::exists(path)) {
        // QSaveFile writes beside the draft, syncs it to disk and renames it into place, so a
        // crash leaves either no draft or a whole one.
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            throw StateError("Recording write incomplete");
        }
        // The rename is durable only once the folder's entry is on disk too.
        if (!syncParentDirectory(path)) {
            throw StateError("Recording write incomplete");
        }
    }
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly)) {
        throw StateError("Recording write incomplete");
    }
    const QByteArray stored = readAtMost(written, kMediaRecordingDraftMaxBytes);
    if (stored.size() != bytes.size()) {
        throw StateError("Recording write incomplete");
    }
    if (stored != bytes) {
        throw StateError("Recording write mismatch");
    }
    co_return;
}

QCoro::Task<void> removeMediaRecordingDraft(QString key, std::optional<QString> directory)
{
    const QString path = draftPath(key, directory);
    if (QFile::exists(path)) {
        QFile::remove(path);
    }
    co_return;
}
