/*
 * Builds the state text for a failed panel read.
 */
#include "features/islands/presentation/island_panel_failure_text.h"

#include "features/islands/presentation/island_panel_state_text.h"

IslandPanelStateText *islandPanelFailureText(const QString &title, const std::optional<ApiFailure> &failure,
                                             const QString &fallback, QWidget *parent)
{
    // An empty failure message counts as missing, so the fallback takes its place.
    const QString message = failure && !failure->message().isEmpty() ? failure->message() : fallback;
    // The request id is passed on even when the fallback text is shown.
    return new IslandPanelStateText(title, message, failure ? failure->requestId() : std::nullopt, parent);
}
