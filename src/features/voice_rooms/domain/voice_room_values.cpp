#include "features/voice_rooms/domain/voice_room_values.h"

VoiceRoomTokenMode voiceRoomTokenModeFromWire(const QString &text)
{
    if (text == u"mock")
        return VoiceRoomTokenMode::mock;
    if (text == u"livekit")
        return VoiceRoomTokenMode::livekit;
    return VoiceRoomTokenMode::unknown;
}
