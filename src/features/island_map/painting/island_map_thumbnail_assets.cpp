/*
 * Loads the landmark thumbnails of the map: it reads and checks the pack manifests once, then
 * fetches, verifies and decodes the requested PNG files. Callers queue keys through ensureLoaded,
 * and a single drain coroutine works through the queue, storing bitmaps, raising the revision and
 * signalling each arrival. A generation number makes results from before a clear() count for
 * nothing, and a shared alive flag tells a resumed coroutine whether the object still exists.
 * Dimensions come from the manifests, so they stay available after the bitmaps are cleared.
 */
#include "features/island_map/painting/island_map_thumbnail_assets.h"

#include "base/async/event_loop_wait.h"
#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>

namespace {

// Compared for exact equality with the manifest's own revision field, so a pack with another
// revision is refused whole.
const char *const kLandmarkRevision = "toy-landmarks-v2";
const char *const kScreeningRevision = "screening-room-v1";
const char *const kScreeningKey = "VOICE_ROOM_SCREENING";
// Queued along with the screening key, so that the basic voice room's picture is loaded too if the
// screening pack is absent.
const char *const kScreeningStandIn = "VOICE_ROOM_A";

[[noreturn]] void fail(const char *message)
{
    throw FormatError(message);
}

// The returned reference points into the given object and lives no longer than it does.
const Json &member(const Json &object, const char *key, const char *message)
{
    if (!object.is_object()) {
        fail(message);
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        fail(message);
    }
    return *found;
}

QString textOf(const Json &value, const char *message)
{
    if (!value.is_string()) {
        fail(message);
    }
    return QString::fromStdString(value.get<std::string>());
}

double numberOf(const Json &value, const char *message)
{
    if (!value.is_number()) {
        fail(message);
    }
    return value.get<double>();
}

// Accepts only JSON integers: a width written as 128.0 is a floating-point number and does not
// match 128.
bool isInteger(const Json &object, const char *key, std::int64_t expected)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() && found->get<std::int64_t>() == expected;
}

// The 128-px description: square, transparent, seen as the map sees its miniatures.
bool validThumbnail(const Json &t)
{
    // The whole text must match, so the path stays directly inside thumbnails/:
    // "thumbnails/oak_1-128.png" passes, while upper-case letters, further slashes or "../" do
    // not.
    static const WholeTextPattern file(u"thumbnails/[a-z0-9_]+-128\\.png");
    static const WholeTextPattern digest(u"[a-f0-9]{64}");
    const auto text = [&t](const char *key) {
        const auto found = t.find(key);
        return found != t.end() && found->is_string() ? std::optional(QString::fromStdString(found->get<std::string>()))
                                                      : std::nullopt;
    };
    const auto transparent = t.find("transparent");
    return t.is_object() && isInteger(t, "width", 128) && isInteger(t, "height", 128) && isInteger(t, "yawDegrees", 45)
           && isInteger(t, "pitchDegrees", 28) && transparent != t.end() && transparent->is_boolean()
           && transparent->get<bool>() && text("file") && file.matches(*text("file")) && text("sha256")
           && digest.matches(*text("sha256"));
}

} // namespace

IslandMapThumbnailAssets::IslandMapThumbnailAssets(std::shared_ptr<const SceneWorldAssetSource> source, QObject *parent)
    : QObject(parent), _source(std::move(source))
{
}

// Suspended coroutines hold their own copy of this shared flag and can still read it after the
// object is gone.
IslandMapThumbnailAssets::~IslandMapThumbnailAssets()
{
    *_alive = false;
}

// Empty until the landmark manifest has been read, and for keys that the manifests do not list.
std::optional<IslandMapThumbnailDimensions> IslandMapThumbnailAssets::dimensions(const QString &key) const
{
    const auto found = _dimensions.constFind(key);
    return found == _dimensions.cend() ? std::nullopt : std::optional(*found);
}

// Turns one manifest into a table from visual key to file path and digest, throwing FormatError at
// the first mismatch. Dimensions are inserted entry by entry, so a throw can leave the output hash
// partly filled; callers pass a local hash and merge it only after success.
IslandMapThumbnailAssets::Table IslandMapThumbnailAssets::readPack(const QByteArray &manifestText, const QString &directory,
                                                                  const QString &revision, int count,
                                                                  QHash<QString, IslandMapThumbnailDimensions> &dimensions)
{
    const char *const metadata = "Map thumbnail metadata.";
    // With exceptions turned off, malformed text gives a discarded value, which then fails the
    // object test like any other wrong root.
    const Json manifest = Json::parse(manifestText.constData(), manifestText.constData() + manifestText.size(), nullptr,
                                      false);
    if (!manifest.is_object()) {
        fail("Map thumbnail revision.");
    }
    const auto revisionField = manifest.find("revision");
    if (revisionField == manifest.end() || !revisionField->is_string()
        || QString::fromStdString(revisionField->get<std::string>()) != revision || !isInteger(manifest, "schemaVersion", 1)) {
        fail("Map thumbnail revision.");
    }
    const auto assets = manifest.find("assets");
    if (assets == manifest.end() || !assets->is_array() || int(assets->size()) != count) {
        fail("Map thumbnail count.");
    }
    const bool screening = revision == QLatin1String(kScreeningRevision);
    Table table;
    for (const Json &entry : *assets) {
        const QString key = textOf(member(entry, "visualKey", metadata), metadata);
        if (screening && key != QLatin1String(kScreeningKey)) {
            fail("Map screening thumbnail key.");
        }
        const Json &thumbnail = member(member(entry, "thumbnails", metadata), "128", metadata);
        // A repeated key fails the pack instead of silently replacing the earlier entry.
        if (table.contains(key) || !validThumbnail(thumbnail)) {
            fail(metadata);
        }
        const Json &footprint = member(entry, "footprint", metadata);
        const double width = numberOf(member(footprint, "gridWidth", metadata), metadata);
        const double depth = numberOf(member(footprint, "gridDepth", metadata), metadata);
        const Json &size = member(member(entry, "collisionProxy", metadata), "size", metadata);
        if (!size.is_array() || size.size() < 3) {
            fail(metadata);
        }
        // Every element must be a number, which the read of size[2] below relies on. With
        // gridWidth 2, gridDepth 3 and size [1.8, 2.7, 4], the result is width 2, depth 3 and
        // height 4.
        for (const Json &value : size) {
            numberOf(value, metadata);
        }
        dimensions.insert(key, IslandMapThumbnailDimensions{.width = width, .depth = depth, .height = size[2].get<double>()});
        table.insert(key, Entry{.assetPath = directory + QString::fromStdString(thumbnail["file"].get<std::string>()),
                                .sha256 = QString::fromStdString(thumbnail["sha256"].get<std::string>())});
    }
    return table;
}

// Can be called repeatedly with the same keys: those already decoded, failed or queued are
// skipped. An empty list only starts the drain for keys still waiting.
void IslandMapThumbnailAssets::ensureLoaded(const QStringList &keys)
{
    if (_disposed) {
        return;
    }
    for (const QString &key : keys) {
        QStringList wanted{key};
        if (key == QLatin1String(kScreeningKey)) {
            wanted << QString::fromLatin1(kScreeningStandIn);
        }
        for (const QString &k : wanted) {
            if (!_bitmaps.contains(k) && !_failed.contains(k) && !_pending.contains(k)) {
                _pending << k;
            }
        }
    }
    // At most one drain runs at a time; keys added meanwhile are picked up by the running one or
    // by its restart at the end.
    if (_running || _pending.isEmpty()) {
        return;
    }
    _running = true;
    async::spawn(drain(_generation));
}

// Gives the table read on the first call. The outcome is kept for the object's life, so after a
// failure each later call throws without reading again. A null table means the object was
// destroyed during the read.
QCoro::Task<std::shared_ptr<const IslandMapThumbnailAssets::Table>> IslandMapThumbnailAssets::manifest()
{
    if (!_manifestRead) {
        // Set before the await, so the read is never started twice. A second caller during the
        // read would get a null table, which the single drain prevents.
        _manifestRead = true;
        const auto alive = _alive;
        auto outcome = co_await async::attempt(readManifest());
        if (!*alive) {
            co_return std::shared_ptr<const Table>();
        }
        if (outcome.succeeded()) {
            _table = outcome.value();
        } else {
            safeDebugLog("island-map-thumbnail-manifest-failed");
            _manifestFailed = true;
        }
    }
    if (_manifestFailed) {
        throw FormatError("Map thumbnail revision.");
    }
    // A copy: this QCoro moves from an lvalue given to co_return.
    co_return std::shared_ptr<const Table>(_table);
}

QCoro::Task<std::shared_ptr<const IslandMapThumbnailAssets::Table>> IslandMapThumbnailAssets::readManifest()
{
    const auto source = _source;
    if (!source) {
        throw FormatError("Map thumbnail revision.");
    }
    const QString landmarks = QString::fromLatin1(landmarkDirectory);
    const QString screening = QString::fromLatin1(screeningDirectory);
    QHash<QString, IslandMapThumbnailDimensions> dimensions;
    const QByteArray landmarkText = co_await source->read(landmarks + QStringLiteral("manifest.json"));
    // The landmark pack is required: a failed read, a wrong revision or a count other than 25
    // throws out of this method.
    Table table = readPack(landmarkText, landmarks, QString::fromLatin1(kLandmarkRevision), 25, dimensions);
    // The screening pack is optional: without it the screening room uses the basic voice room.
    auto screeningText = co_await async::attempt(source->read(screening + QStringLiteral("manifest.json")));
    if (screeningText.succeeded()) {
        try {
            // Filled apart from the landmark dimensions, so a screening manifest that fails
            // halfway adds nothing to them.
            QHash<QString, IslandMapThumbnailDimensions> more;
            const Table extra = readPack(screeningText.value(), screening, QString::fromLatin1(kScreeningRevision), 1, more);
            table.insert(extra);
            dimensions.insert(more);
        } catch (const FormatError &) {
            safeDebugLog("island-map-screening-thumbnail-manifest-failed");
        }
    }
    // Only a readable landmark pack gives dimensions; the object keeps them for its life.
    _dimensions.insert(dimensions);
    co_return std::make_shared<const Table>(std::move(table));
}

// Takes queued keys one by one until the queue is empty, the object is disposed or the generation
// it was started with is outdated.
QCoro::Task<void> IslandMapThumbnailAssets::drain(quint64 generation)
{
    const auto alive = _alive;
    while (true) {
        // One file a turn of the event loop: the packaged source reads in place, and the map
        // keeps answering while its pictures arrive.
        co_await async::waitOnEventLoop(std::chrono::milliseconds(0));
        if (!*alive) {
            co_return;
        }
        // Leaves by break, not by return, so that the code after the loop can release _running and
        // restart if needed.
        if (_disposed || _generation != generation || _pending.isEmpty()) {
            break;
        }
        const QString key = _pending.takeFirst();
        // A key being loaded is no longer in _pending and can be queued a second time; the repeat
        // is dropped here.
        if (_bitmaps.contains(key) || _failed.contains(key)) {
            continue;
        }
        // The values are passed as parameters because a coroutine copies those into its own frame,
        // whereas captures would stay in the lambda object.
        auto loaded = co_await async::attempt([](IslandMapThumbnailAssets *self, QString key,
                                                 std::shared_ptr<bool> alive) -> QCoro::Task<QImage> {
            const std::shared_ptr<const Table> table = co_await self->manifest();
            if (!*alive || !table) {
                co_return QImage();
            }
            const auto entry = table->constFind(key);
            if (entry == table->cend()) {
                throw FormatError("Map thumbnail metadata.");
            }
            const QByteArray bytes = co_await self->_source->read(entry->assetPath);
            // The digest is checked on the raw bytes, before the decoder sees them.
            if (sha256::hexOf(bytes) != entry->sha256) {
                throw FormatError("Map thumbnail bytes.");
            }
            QBuffer buffer;
            buffer.setData(bytes);
            QImageReader reader(&buffer, "png");
            reader.setScaledSize(QSize(decodedSize, decodedSize));
            QImage image = reader.read();
            if (image.isNull()) {
                throw FormatError("Map thumbnail bytes.");
            }
            co_return image;
        }(this, key, alive));
        if (!*alive) {
            co_return;
        }
        if (!loaded.succeeded()) {
            // A failure from before a clear() is not recorded, so the key can be tried again in
            // the new generation.
            if (_generation == generation) {
                _failed << key;
            }
            continue;
        }
        QImage image = loaded.value();
        if (image.isNull()) {
            continue; // stopped while the manifest was read
        }
        // Each decoded image is either stored or counted as released, so _decoded minus _released
        // equals the bitmaps held: 3 decoded and 1 dropped leave 2.
        ++_decoded;
        // Once maximumBitmaps are held, new images are dropped and the existing ones stay.
        if (!_disposed && _generation == generation && _bitmaps.size() < maximumBitmaps
            && image.size() == QSize(decodedSize, decodedSize)) {
            _bitmaps.insert(key, std::move(image));
            // Raised before the signal, so receivers already see the new revision.
            ++_revision;
            emit changed();
        } else {
            ++_released;
        }
    }
    if (!*alive) {
        co_return;
    }
    // Must come before the restart, since ensureLoaded returns early while _running is set.
    _running = false;
    // Serves keys queued after a clear(): a drain of generation 0 finds the generation at 1,
    // stops, and ensureLoaded starts another with 1.
    if (!_disposed && !_pending.isEmpty()) {
        ensureLoaded({});
    }
}

// Drops bitmaps, queue and failures, so failed files may be tried again, but keeps the manifest
// result and the dimensions. A load in progress runs on and its image is discarded by the
// generation test. It does not emit changed().
void IslandMapThumbnailAssets::clear()
{
    ++_generation;
    _pending.clear();
    _failed.clear();
    _released += int(_bitmaps.size());
    _bitmaps.clear();
    ++_revision;
}

void IslandMapThumbnailAssets::dispose()
{
    if (_disposed) {
        return;
    }
    // Final, and set before clear(), so a running drain stops at its next check and ensureLoaded
    // no longer queues anything.
    _disposed = true;
    clear();
    // Cuts every connection from this object's signals, so former receivers hear nothing more.
    disconnect(this, nullptr, nullptr, nullptr);
}
