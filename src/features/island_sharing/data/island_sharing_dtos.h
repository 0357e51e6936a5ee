#pragma once

#include "features/island_sharing/domain/island_share_link.h"
#include "shared/json/json_fwd.h"

// Readers of the sharing endpoints' data; FormatError on a broken key.
namespace IslandSharingDtos {

// A list of modes: string elements read by islandShareModeFromApiValue, duplicates dropped; a
// value that is not a list is visitor alone.
[[nodiscard]] QList<IslandShareMode> modes(const Json &value);
[[nodiscard]] IslandShareLink shareLink(const Json &json);
[[nodiscard]] IslandShareTarget target(const Json &json);
[[nodiscard]] IslandShareLinkPreview preview(const Json &json);
[[nodiscard]] IslandConnection connection(const Json &json);
[[nodiscard]] IslandShareAcceptResult acceptResult(const Json &json);
// "Missing island connection status." unless `connected` is a boolean.
[[nodiscard]] bool connectionStatus(const Json &json);

} // namespace IslandSharingDtos
