#pragma once

#include "features/voice_bubbles/domain/voice_bubble_values.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <tuple>

// The key that names the one creation of an uploaded asset: the lower-case hex SHA-256 of
// "vantrel.voice.create.v1", a zero byte and the asset id as given. The same asset gives the same
// key on every device and after every restart. FormatError "Invalid voice upload intent
// identity." for an id that is blank.
[[nodiscard]] QString voiceBubbleUploadIntentKey(const QString &mediaAssetId);

// The exact create request of a publication, kept from before its first create until the service
// confirmed the bubble, so that a create whose answer was lost is sent again only as it was.
class VoiceBubbleCreationIntentStore {
public:
    virtual ~VoiceBubbleCreationIntentStore() = default;

    [[nodiscard]] virtual QCoro::Task<std::optional<CreateVoiceBubbleRequest>> read(QString account, QString islandId,
                                                                                   QString uploadIntentKey) = 0;
    // Under the request's own upload intent key, which must be set.
    [[nodiscard]] virtual QCoro::Task<void> save(QString account, QString islandId, CreateVoiceBubbleRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<void> remove(QString account, QString islandId, QString uploadIntentKey) = 0;
};

// Intents for the life of the controller (used when no store is given).
class InMemoryVoiceBubbleCreationIntentStore final : public VoiceBubbleCreationIntentStore {
public:
    QCoro::Task<std::optional<CreateVoiceBubbleRequest>> read(QString account, QString islandId,
                                                              QString uploadIntentKey) override;
    QCoro::Task<void> save(QString account, QString islandId, CreateVoiceBubbleRequest request) override;
    QCoro::Task<void> remove(QString account, QString islandId, QString uploadIntentKey) override;

private:
    std::map<std::tuple<QString, QString, QString>, CreateVoiceBubbleRequest> _requests;
};
