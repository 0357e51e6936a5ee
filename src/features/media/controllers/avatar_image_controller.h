#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AvatarImagesRepository;

enum class AvatarImageStatus { idle, loading, ready, unavailable };

// "AvatarImageStatus.idle" and so on.
[[nodiscard]] QString toString(AvatarImageStatus status);

struct AvatarImageEntry {
    AvatarImageStatus status = AvatarImageStatus::idle;
    QByteArray bytes; // only when ready

    friend bool operator==(const AvatarImageEntry &, const AvatarImageEntry &) = default;
};

// The avatars of the signed-in account by media id: at most one load per id, the outcome
// remembered (ready bytes live in the caches, failures as unavailable, at most 128 of them), and
// changed() once a load settles. entry() is synchronous and reads only memory, so views call it
// on every paint. Built per account scope; inactive, it answers unavailable and starts nothing.
//
//   const AvatarImageEntry entry = controller.entry(mediaId);
//   if (entry.status == AvatarImageStatus::idle) controller.ensureLoaded(islandId, mediaId);
class AvatarImageController final : public QObject {
    Q_OBJECT

public:
    static constexpr int maxEntries = 128;

    AvatarImageController(std::shared_ptr<AvatarImagesRepository> repository, std::function<bool()> isActive);
    ~AvatarImageController() override;

    [[nodiscard]] AvatarImageEntry entry(const QString &mediaId) const;
    // Starts the load of an id that is neither cached nor loading; never fails.
    void ensureLoaded(const std::optional<QString> &islandId, const QString &mediaId);
    void evict(const QString &mediaId);
    void cacheUploaded(const QString &mediaId, const QByteArray &bytes);
    void dispose();

    [[nodiscard]] bool isLoading(const QString &mediaId) const { return _loads.contains(mediaId.trimmed()); }

signals:
    void changed();

private:
    [[nodiscard]] bool active() const;
    void settle(quint64 generation, const QString &mediaId, const std::optional<QByteArray> &bytes);
    void notify();

    std::shared_ptr<AvatarImagesRepository> _repository;
    std::function<bool()> _isActive;
    QList<QString> _entryOrder; // insertion order of _entries
    QHash<QString, AvatarImageStatus> _entries; // loading and unavailable outcomes
    QHash<QString, bool> _loads;                // ids with a load in flight
    QHash<QString, quint64> _generations;
    quint64 _generationCounter = 0;
    bool _disposed = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
