#pragma once

#include "base/async/shared_future.h"
#include "base/providers/provider.h"
#include "features/content_rooms/controllers/content_room_refresh_controller.h"
#include "features/content_rooms/controllers/text_chat_controller.h"
#include "features/media/domain/media_asset.h"
#include "features/session/domain/entities/session_state.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

class ChatImageLoader;
class ContentRoomFileSaver;
class ContentRoomLinkLauncher;
class ContentRoomRetryDraftStore;
class ContentRoomSessionStorage;
class ContentRoomsRemoteDataSource;
class ContentRoomsRepository;
class MediaDurationProbe;
class TextChatTimelineCacheStore;
namespace providers {
class ProviderContainer;
}

// A building's room: the key of its controllers.
struct ContentRoomKey {
    QString buildingId;
    QString islandId;
    friend bool operator==(const ContentRoomKey &, const ContentRoomKey &) = default;
};
[[nodiscard]] inline size_t qHash(const ContentRoomKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.buildingId, key.islandId);
}

// One chat message's attachment.
struct ContentAttachmentKey {
    QString buildingId;
    QString islandId;
    QString messageId;
    friend bool operator==(const ContentAttachmentKey &, const ContentAttachmentKey &) = default;
};
[[nodiscard]] inline size_t qHash(const ContentAttachmentKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.buildingId, key.islandId, key.messageId);
}

// Who the content rooms work for: the session's status and its user (none without one).
struct ContentRoomSessionOwner {
    SessionStatus status = SessionStatus::resolving;
    std::optional<QString> userId;
    friend bool operator==(const ContentRoomSessionOwner &, const ContentRoomSessionOwner &) = default;

    // Signed out or barred: the rooms forget the account's timelines and unsent text.
    [[nodiscard]] bool isSignedOut() const;
};

// --- Process-wide.
extern const providers::Provider<std::shared_ptr<ContentRoomSessionStorage>> contentRoomSessionStorageProvider;
extern const providers::Provider<ContentRoomSessionOwner> textChatCacheOwnerProvider;
// Cleared when the account changes or signs out, even with no chat open (the root watches it).
extern const providers::Provider<std::shared_ptr<TextChatTimelineCacheStore>> textChatTimelineCacheStoreProvider;
// The chat panel's unsent text: the account's text goes when it signs out or another signs in;
// every shutdown checkpoints it (an exit or update fails with "Unsent text checkpoint
// unavailable." when it could not).
extern const providers::Provider<std::shared_ptr<ContentRoomRetryDraftStore>> contentRoomTextDraftStoreProvider;
// The retry drafts of sends, new for every upload account.
extern const providers::Provider<std::shared_ptr<ContentRoomRetryDraftStore>> contentRoomRetryDraftStoreProvider;
extern const providers::Provider<std::shared_ptr<ContentRoomsRemoteDataSource>> contentRoomsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<ContentRoomsRepository>> contentRoomsRepositoryProvider;
extern const providers::Provider<std::shared_ptr<const ContentRoomLinkLauncher>> contentRoomLinkLauncherProvider;
extern const providers::Provider<std::shared_ptr<const ContentRoomFileSaver>> contentRoomFileSaverProvider;
extern const providers::Provider<std::shared_ptr<MediaDurationProbe>> contentMediaDurationProbeProvider;
extern const providers::Provider<std::shared_ptr<ChatImageLoader>> chatImageLoaderProvider;

// --- Per room, disposed once nothing watches (the write work of a send is dropped then).
extern const providers::ProviderFamily<std::shared_ptr<TextChatController>, ContentRoomKey> textChatControllerProvider;
// Per island, kept 600 s after its last listener.
extern const providers::ProviderFamily<std::shared_ptr<ContentRoomRefreshController>, QString>
    contentRoomRefreshControllerProvider;
// The media asset of a chat message's attachment, kept 600 s after its last listener; a failed
// read stays until the provider is rebuilt.
extern const providers::ProviderFamily<async::SharedFuture<MediaAsset>, ContentAttachmentKey> contentAttachmentProvider;

// What the island's refresh and realtime layers call: the island's open chat panels (of one
// building, or all) and music panels reload. Nothing when no panel of the island is held.
void refreshContentRoomChat(providers::ProviderContainer &container, const QString &islandId,
                            std::optional<QString> buildingId = std::nullopt);
void refreshContentRoomMusic(providers::ProviderContainer &container, const QString &islandId);
