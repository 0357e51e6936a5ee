/*
 * Fetches scene bundles with conditional requests. A short list of recent decoded bundles and
 * their entity tags lets a 304 answer reuse the earlier object instead of decoding again.
 * fetchConditional() looks up the tag, sends the request and stores a new answer, while its caller
 * converts format errors. The list is shared with running requests, so retire() reaches them as
 * well.
 */
#include "features/island_scene_model/data/http_island_scene_remote_data_source.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/initial_island_entry_handoff.h"
#include "features/island_scene_model/cache/scene_bundle_weight.h"
#include "features/island_scene_model/data/scene_bundle_data_decoder.h"
#include "features/island_scene_model/data/scene_bundle_dto.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"

#include <QUrl>

#include <algorithm>
#include <numeric>

namespace {

// By value: the projection, most of the bundle's bytes, is moved into its snapshot, not copied.
std::shared_ptr<const SceneBundleDto> decodeTransfer(Json data)
{
    return std::make_shared<const SceneBundleDto>(SceneBundleDto::fromJson(wire::asMap(std::move(data))));
}

} // namespace

HttpIslandSceneRemoteDataSource::HttpIslandSceneRemoteDataSource(std::shared_ptr<VantrelApiClient> client, Clock clock,
                                                                 std::shared_ptr<InitialIslandEntryHandoff> entryHandoff)
    : _client(std::move(client)),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      _entryHandoff(std::move(entryHandoff))
{
}

QCoro::Task<IslandSceneRemoteFetch> HttpIslandSceneRemoteDataSource::fetchRevalidatedSceneBundle(
    std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier, QString islandId)
{
    // Copied before the first suspension, so the read does not depend on this object staying
    // alive.
    const auto client = _client;
    const auto clock = _clock;
    const auto entries = _entries;
    const auto entryHandoff = _entryHandoff;
    const bool granted = co_await client->authorizeInitialEntryRead();
    if (granted && entryHandoff)
        (void)entryHandoff->read(islandId); // never in this client: it grants no initial entry read
    auto fetched =
        co_await async::attempt<FormatError>(fetchConditional(client, clock, entries, std::move(accessTokenSupplier), islandId));
    // Covers malformed bundles as well as the two FormatErrors that fetchConditional() throws
    // itself.
    if (const FormatError *error = fetched.failure()) {
        throw invalidSceneBundleData(*error);
    }
    co_return std::move(fetched).value();
}

QCoro::Task<IslandSceneRemoteFetch> HttpIslandSceneRemoteDataSource::fetchConditional(
    std::shared_ptr<VantrelApiClient> client, Clock clock, std::shared_ptr<Entries> entries,
    std::shared_ptr<ApiAccessTokenSupplier> supplier, QString islandId)
{
    // Escaping keeps the id within one path segment: "a/b" becomes "a%2Fb". The escaped text is
    // plain ASCII, so the Latin-1 conversion loses nothing.
    const QString path = QStringLiteral("/islands/") + QString::fromLatin1(QUrl::toPercentEncoding(islandId))
                         + QStringLiteral("/scene-bundle?schemaVersion=2");
    // This is a copy, so a 304 can still be answered if the entry expires or is evicted while the
    // request runs.
    const std::optional<Entry> entry = readConditional(*entries, clock(), islandId);
    std::optional<QString> etag;
    if (entry)
        etag = entry->etag;
    VantrelApiClient::Decode<std::shared_ptr<const SceneBundleDto>> decode = decodeTransfer;
    auto answer = co_await client->getConditionalData<std::shared_ptr<const SceneBundleDto>>(path, supplier,
                                                                                              std::move(decode), etag);
    IslandSceneRemoteFetch result;
    if (answer.notModified) {
        if (!entry)
            throw FormatError("Scene bundle returned 304 without a cached value.");
        result.value = entry->value; // not stored again: a 304 does not extend the entry's life
    } else {
        // Both the optional and the pointer inside it can be empty.
        if (!answer.data || !*answer.data)
            throw FormatError("Scene bundle response was empty.");
        result.value = *answer.data;
        // The clock is read again, so the lifetime counts from the answer and not from the
        // request.
        putConditional(*entries, clock(), islandId, answer.entityTag, result.value);
    }
    // Each successful read gets a new object, 304 answers included, so receipts are told apart by
    // their pointer; the number inside has no meaning.
    result.receipt = std::make_shared<const int>(0);
    co_return result;
}

std::optional<HttpIslandSceneRemoteDataSource::Entry> HttpIslandSceneRemoteDataSource::readConditional(
    Entries &entries, const QDateTime &now, const QString &islandId)
{
    if (entries.retired)
        return std::nullopt;
    auto &list = entries.list;
    const auto it = std::find_if(list.begin(), list.end(), [&](const Entry &e) { return e.islandId == islandId; });
    if (it == list.end())
        return std::nullopt;
    // Taken out and appended again, which keeps the least recently used entry at the front, where
    // eviction starts. An expired one is simply not put back; reaching the expiry time exactly
    // counts as expired.
    Entry entry = std::move(*it);
    list.erase(it);
    if (now >= entry.expires)
        return std::nullopt;
    list.push_back(entry);
    return entry;
}

void HttpIslandSceneRemoteDataSource::putConditional(Entries &entries, const QDateTime &now, const QString &islandId,
                                                     std::optional<QString> etag,
                                                     std::shared_ptr<const SceneBundleDto> value)
{
    // A request that was already running at retire() must not fill the list again.
    if (entries.retired)
        return;
    auto &list = entries.list;
    // Done before the tag is checked, so an answer without a tag also removes the island's older
    // entry.
    std::erase_if(list, [&](const Entry &e) { return e.expires <= now || e.islandId == islandId; });
    if (!etag)
        return;
    const std::int64_t bytes = sceneBundleWeight(
        value->sceneWorld.get(), static_cast<std::int64_t>(value->buildings.size() + value->decorations.size()
                                                           + value->voiceRooms.size() + value->assetManifest.size()));
    // Storing a bundle above the whole limit would make the loop below evict every entry, this one
    // included.
    if (bytes > sceneCacheMaxWeight)
        return;
    list.push_back(Entry{islandId, bytes, *etag, now.addSecs(entryLifetime.count()), std::move(value)});
    auto total = [&list] {
        return std::accumulate(list.begin(), list.end(), std::int64_t{0},
                               [](std::int64_t sum, const Entry &e) { return sum + e.bytes; });
    };
    // Drops from the front until both limits hold. With a weight limit of 100 and entries of 60,
    // 30 and 40, the total of 130 drops the 60 and stops at 70.
    while (static_cast<int>(list.size()) > sceneCacheMaxEntries || total() > sceneCacheMaxWeight)
        list.pop_front();
}

void HttpIslandSceneRemoteDataSource::retire()
{
    // The flag lives in the shared object, so requests that hold a copy of the pointer see it too.
    _entries->retired = true;
    _entries->list.clear();
}
