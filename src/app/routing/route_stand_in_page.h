#pragma once

#include <QString>

#include <optional>

class QWidget;

// The pages of routes whose screens are built elsewhere show the journey loading panel until
// their own page takes the route over.

[[nodiscard]] QWidget *accountProfilePageStandIn(std::optional<QString> islandId);
