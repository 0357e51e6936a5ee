/*
 * Declares the map page widget, which holds an optional entry intent from construction on and
 * offers it read-only.
 */
#pragma once

#include "features/islands/travel/island_travel_controller.h"

#include <QWidget>

#include <optional>

// The archipelago map ("/island-map").
class IslandMapPage final : public QWidget {
    Q_OBJECT
public:
    explicit IslandMapPage(std::optional<IslandMapEntryIntent> entryIntent, QWidget *parent = nullptr);

    // The reference points into the page, so copy the value if it must outlive the widget.
    [[nodiscard]] const std::optional<IslandMapEntryIntent> &entryIntent() const { return _entryIntent; }

private:
    std::optional<IslandMapEntryIntent> _entryIntent;
};
