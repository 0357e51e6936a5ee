#pragma once

#include "core/network/api_failure.h"

#include <QString>

#include <optional>

class IslandPanelStateText;
class QWidget;

// The state text of a panel whose read failed: the failure's own message when it has one, else
// the fallback, and the failed call's request id when known.
IslandPanelStateText *islandPanelFailureText(const QString &title, const std::optional<ApiFailure> &failure,
                                             const QString &fallback, QWidget *parent);
