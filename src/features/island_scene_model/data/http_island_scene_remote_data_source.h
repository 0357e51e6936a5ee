#pragma once

#include "features/island_scene_model/domain/island_scene_remote_data_source.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

class InitialIslandEntryHandoff;
class VantrelApiClient;

// GET /islands/{islandId}/scene-bundle?schemaVersion=2 through the API client's conditional read.
// It remembers the entity tag of up to three islands' last 200 answers (24 MiB of weight, 300 s
// each), so that an unchanged bundle comes back as a 304 and the remembered transfer object is
// reused without decoding it again. Malformed data, a 304 without a remembered value and an
// empty answer fail with INVALID_SCENE_BUNDLE_DATA.
class HttpIslandSceneRemoteDataSource final : public IslandSceneRemoteDataSource {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::seconds entryLifetime{300};

    // The entry hand-off is read only when the API client authorises an initial entry read.
    explicit HttpIslandSceneRemoteDataSource(std::shared_ptr<VantrelApiClient> client, Clock clock = {},
                                             std::shared_ptr<InitialIslandEntryHandoff> entryHandoff = {});

    [[nodiscard]] QCoro::Task<IslandSceneRemoteFetch> fetchRevalidatedSceneBundle(
        std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier, QString islandId) override;
    void retire() override;

    [[nodiscard]] int entryCount() const { return static_cast<int>(_entries->size()); }

private:
    struct Entry {
        QString islandId;
        std::int64_t bytes = 0;
        QString etag;
        QDateTime expires;
        std::shared_ptr<const SceneBundleDto> value;
    };
    // Shared with running fetches, which may outlive the data source.
    struct Entries {
        std::list<Entry> list;
        bool retired = false;
        [[nodiscard]] std::size_t size() const { return list.size(); }
    };

    static QCoro::Task<IslandSceneRemoteFetch> fetchConditional(std::shared_ptr<VantrelApiClient> client, Clock clock,
                                                                std::shared_ptr<Entries> entries,
                                                                std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                                QString islandId);
    static std::optional<Entry> readConditional(Entries &entries, const QDateTime &now, const QString &islandId);
    static void putConditional(Entries &entries, const QDateTime &now, const QString &islandId,
                               std::optional<QString> etag, std::shared_ptr<const SceneBundleDto> value);

    std::shared_ptr<VantrelApiClient> _client;
    Clock _clock;
    std::shared_ptr<InitialIslandEntryHandoff> _entryHandoff;
    std::shared_ptr<Entries> _entries = std::make_shared<Entries>();
};
