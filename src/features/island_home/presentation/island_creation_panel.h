#pragma once

#include "features/island_home/domain/island_creation_entries.h"

#include <QWidget>

#include <functional>

// The content of the creation side panel: one row per creative tool the user may open on the
// island (manual building, terrain, AI imagining; after a divider scene versions, styling schemes
// and build proposals). A disabled row shows its reason and does nothing. Choosing a row hands its
// action to the home.
class IslandCreationPanel final : public QWidget {
    Q_OBJECT

public:
    IslandCreationPanel(const IslandHomeCapabilities &capabilities, bool imagineAvailable, bool terrainAvailable,
                        std::function<void(IslandCreationAction)> onSelect, QWidget *parent = nullptr);
};
