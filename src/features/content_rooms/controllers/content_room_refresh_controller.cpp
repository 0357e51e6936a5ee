/*
 * Raises a revision, then emits one shared signal; listeners compare revisions to see which panel
 * is meant.
 */
#include "features/content_rooms/controllers/content_room_refresh_controller.h"

void ContentRoomRefreshController::refreshChat(std::optional<QString> buildingId)
{
    _chatBuildingId = std::move(buildingId);
    ++_chatRevision;
    emit changed();
}

void ContentRoomRefreshController::refreshMusic()
{
    ++_musicRevision;
    emit changed();
}
