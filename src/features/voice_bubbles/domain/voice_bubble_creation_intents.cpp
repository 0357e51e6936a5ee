/*
 * Derives a stable key from an asset id and keeps create requests in a map under account, island
 * and that key. A request must carry its own key to be saved, and the same three strings read or
 * remove it again.
 */
#include "features/voice_bubbles/domain/voice_bubble_creation_intents.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"

QString voiceBubbleUploadIntentKey(const QString &mediaAssetId)
{
    // Trimming serves this test only: the id is hashed untrimmed, so "a" and " a" give different
    // keys.
    if (mediaAssetId.trimmed().isEmpty())
        throw FormatError("Invalid voice upload intent identity.");
    QByteArray material("vantrel.voice.create.v1");
    material.append('\0');
    material.append(mediaAssetId.toUtf8());
    // The length is passed along because the material holds a zero byte; read as a C string it
    // would end there, and every asset would get the same key.
    return QString::fromStdString(sha256::hex(std::string_view(material.constData(), material.size())));
}

QCoro::Task<std::optional<CreateVoiceBubbleRequest>> InMemoryVoiceBubbleCreationIntentStore::read(QString account,
                                                                                                 QString islandId,
                                                                                                 QString uploadIntentKey)
{
    const auto found = _requests.find({account, islandId, uploadIntentKey});
    if (found == _requests.end())
        co_return std::nullopt;
    co_return found->second;
}

QCoro::Task<void> InMemoryVoiceBubbleCreationIntentStore::save(QString account, QString islandId,
                                                               CreateVoiceBubbleRequest request)
{
    if (!request.uploadIntentKey)
        throw StateError("Voice creation intent without an upload intent key.");
    const QString key = *request.uploadIntentKey;
    // A second save under the same three strings replaces the first request.
    _requests.insert_or_assign({account, islandId, key}, std::move(request));
    co_return;
}

QCoro::Task<void> InMemoryVoiceBubbleCreationIntentStore::remove(QString account, QString islandId, QString uploadIntentKey)
{
    _requests.erase({account, islandId, uploadIntentKey});
    co_return;
}
