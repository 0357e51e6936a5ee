#pragma once

#include "base/providers/provider.h"

#include <memory>

// The text-chat timelines kept between visits of a content room.
class TextChatTimelineCacheStore final {};

// Lives while something watches it: the root application keeps it while the client may be used.
inline const providers::Provider<std::shared_ptr<TextChatTimelineCacheStore>> textChatTimelineCacheStoreProvider{
    [](providers::Ref &) { return std::make_shared<TextChatTimelineCacheStore>(); },
    {.name = "textChatTimelineCacheStore", .autoDispose = true}};
