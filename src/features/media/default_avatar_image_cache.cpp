#include "features/media/default_avatar_image_cache.h"

QCoro::Task<void> initializeDefaultAvatarImageCache()
{
    // No avatar bytes are cached yet in this build.
    co_return;
}
