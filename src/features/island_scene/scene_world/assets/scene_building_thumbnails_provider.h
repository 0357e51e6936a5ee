#pragma once

// The packaged landmark thumbnails the build previews show, read from the client's packaged
// assets (the renderer's own folder) and decoded once for the application.

#include "base/providers/provider.h"

#include <memory>

class SceneBuildingThumbnailCache;

extern const providers::Provider<std::shared_ptr<SceneBuildingThumbnailCache>> sceneBuildingThumbnailsProvider;
