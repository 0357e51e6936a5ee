/*
 * Keeps voice-bubble creation requests as JSON text in the preferences, so that a creation can be
 * taken up again with the same upload intent key. valueOf and requestOf are the two directions of
 * one format and have to change together. Saves and removals go through the serial queue _writes,
 * and read waits for that queue before it looks up the key. The coroutines work on copies of the
 * preferences pointer, so they need no member once they have suspended.
 */
#include "features/voice_bubbles/data/preferences_voice_bubble_creation_intent_store.h"

#include "platform/preferences_store.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

namespace {

// The request must have an upload intent key, which is dereferenced unchecked here; save tests it
// first. Caption and position are written as null when unset, because requestOf rejects a value in
// which either member is missing.
Json valueOf(const CreateVoiceBubbleRequest &request)
{
    Json value = Json::object();
    value["uploadIntentKey"] = request.uploadIntentKey->toStdString();
    value["mediaAssetId"] = request.mediaAssetId.toStdString();
    value["durationMs"] = request.durationMs;
    // Trimming makes a blank caption null, so a request saved with "  " comes back without a
    // caption.
    const QString caption = request.caption.value_or(QString()).trimmed();
    value["caption"] = caption.isEmpty() ? Json() : Json(caption.toStdString());
    if (request.position) {
        Json position = Json::object();
        position["x"] = request.position->x;
        position["y"] = request.position->y;
        value["position"] = std::move(position);
    } else {
        value["position"] = nullptr;
    }
    return value;
}

[[noreturn]] void typeError(const char *key)
{
    throw FormatError(std::string("Invalid voice intent field: ") + key);
}

QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        typeError(key);
    return QString::fromStdString(found->get<std::string>());
}

// Rebuilds the request strictly: a missing member or one of the wrong type throws FormatError, so
// a damaged intent is never resumed with defaults in place of its data.
CreateVoiceBubbleRequest requestOf(const QString &text, const QString &uploadIntentKey)
{
    const Json value = parseJson(text.toStdString());
    if (!value.is_object())
        throw FormatError("Expected JSON object.");
    // The key inside the value must repeat the one asked for; otherwise the caller would resume a
    // different creation under this key.
    if (textOf(value, "uploadIntentKey") != uploadIntentKey)
        throw FormatError("Voice intent identity mismatch.");
    CreateVoiceBubbleRequest request;
    request.uploadIntentKey = uploadIntentKey;
    request.mediaAssetId = textOf(value, "mediaAssetId");
    const auto duration = value.find("durationMs");
    // Only integers pass: 1500 is accepted, 1500.0 is a floating-point number in JSON and throws.
    if (duration == value.end() || !duration->is_number_integer())
        typeError("durationMs");
    request.durationMs = duration->get<std::int64_t>();
    const auto caption = value.find("caption");
    if (caption == value.end() || !(caption->is_null() || caption->is_string()))
        typeError("caption");
    if (caption->is_string())
        request.caption = QString::fromStdString(caption->get<std::string>());
    const auto position = value.find("position");
    if (position == value.end() || !(position->is_null() || position->is_object()))
        typeError("position");
    if (position->is_object()) {
        const auto x = position->find("x");
        const auto y = position->find("y");
        // Whole numbers are accepted as well as fractions, and both are converted to double.
        if (x == position->end() || y == position->end() || !x->is_number() || !y->is_number())
            typeError("position");
        request.position = VoiceBubblePosition{x->get<double>(), y->get<double>()};
    }
    return request;
}

} // namespace

PreferencesVoiceBubbleCreationIntentStore::PreferencesVoiceBubbleCreationIntentStore(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
}

// A JSON array keeps the borders between the parts, which plain joining would lose: "a:b" with "c"
// and "a" with "b:c" stay different. For a, b and c the text ["a","b","c"] has 13 bytes and gives
// 20 base64 characters. Any change to this form makes intents already stored unfindable.
QString PreferencesVoiceBubbleCreationIntentStore::keyOf(const QString &account, const QString &islandId,
                                                         const QString &uploadIntentKey)
{
    const Json triple = Json::array({account.toStdString(), islandId.toStdString(), uploadIntentKey.toStdString()});
    const QByteArray compact = QByteArray::fromStdString(triple.dump());
    return QStringLiteral("vantrel.voice.create.v1.")
           + QString::fromLatin1(compact.toBase64(QByteArray::Base64UrlEncoding));
}

QCoro::Task<std::optional<CreateVoiceBubbleRequest>> PreferencesVoiceBubbleCreationIntentStore::read(
    QString account, QString islandId, QString uploadIntentKey)
{
    const auto preferences = _preferences;
    co_await _writes.idle();
    const std::optional<Json> stored = co_await preferences->get(keyOf(account, islandId, uploadIntentKey));
    if (!stored)
        co_return std::nullopt;
    if (!stored->is_string())
        throw FormatError("Expected JSON text.");
    co_return requestOf(QString::fromStdString(stored->get<std::string>()), uploadIntentKey);
}

QCoro::Task<void> PreferencesVoiceBubbleCreationIntentStore::save(QString account, QString islandId,
                                                                  CreateVoiceBubbleRequest request)
{
    // Without the key there is no preference to write to, and valueOf would dereference an empty
    // optional.
    if (!request.uploadIntentKey)
        throw StateError("Voice creation intent without an upload intent key.");
    const QString key = keyOf(account, islandId, *request.uploadIntentKey);
    // The text is fixed before queueing, so the write stores the request as it was at the call,
    // however long it waits.
    const std::string text = valueOf(request).dump();
    const auto preferences = _preferences;
    // Built before the co_await: GCC 12 destroys a lambda temporary of an awaited expression twice.
    std::function<QCoro::Task<void>()> write = [preferences, key, text]() { return preferences->set(key, Json(text)); };
    const async::SharedFuture<void> written = _writes.enqueue<void>(std::move(write));
    // Waits for this write alone and passes its failure on to the caller.
    co_await written;
}

// Uses the same queue as save, so a save queued earlier cannot put the intent back after its
// removal.
QCoro::Task<void> PreferencesVoiceBubbleCreationIntentStore::remove(QString account, QString islandId,
                                                                    QString uploadIntentKey)
{
    const QString key = keyOf(account, islandId, uploadIntentKey);
    const auto preferences = _preferences;
    std::function<QCoro::Task<void>()> write = [preferences, key]() { return preferences->remove(key); };
    const async::SharedFuture<void> written = _writes.enqueue<void>(std::move(write));
    co_await written;
}
