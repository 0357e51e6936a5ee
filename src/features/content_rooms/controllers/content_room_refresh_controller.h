#pragma once

#include <QObject>
#include <QString>

#include <optional>

// How an island's realtime layer tells its open chat and music panels to reload: counters that
// only go up. The chat panel reacts to a new chat revision whose building is none or its own.
class ContentRoomRefreshController final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] qint64 chatRevision() const { return _chatRevision; }
    // The building of the last chat refresh; none when it named no building.
    [[nodiscard]] const std::optional<QString> &chatBuildingId() const { return _chatBuildingId; }
    [[nodiscard]] qint64 musicRevision() const { return _musicRevision; }

    void refreshChat(std::optional<QString> buildingId = std::nullopt);
    void refreshMusic();

signals:
    void changed();

private:
    qint64 _chatRevision = 0;
    std::optional<QString> _chatBuildingId;
    qint64 _musicRevision = 0;
};
