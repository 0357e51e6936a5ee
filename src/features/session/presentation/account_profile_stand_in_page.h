#pragma once

#include <QString>

#include <optional>

class QWidget;

// "/account/profile" until the account profile page takes the route over: the journey loading
// card. The island id is the safe "islandId" query value, when there is one.
[[nodiscard]] QWidget *accountProfilePageStandIn(std::optional<QString> islandId);
