#include "features/media/default_avatar_image_cache.h"

#include "features/media/data/avatar/preferences_avatar_image_cache_store.h"

namespace {

// The process-wide store made without an account: inert, it never holds an entry. Avatars are
// cached by the per-account stores of the avatar providers.
std::shared_ptr<PreferencesAvatarImageCacheStore> defaultAvatarImageCacheStore()
{
    static const auto store = std::make_shared<PreferencesAvatarImageCacheStore>(std::nullopt, [] {
        return std::shared_ptr<PreferencesStore>();
    });
    return store;
}

} // namespace

QCoro::Task<void> initializeDefaultAvatarImageCache()
{
    co_await defaultAvatarImageCacheStore()->initialize();
}
