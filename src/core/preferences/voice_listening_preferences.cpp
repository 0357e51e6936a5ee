/*
 * Bounds a volume to 0..1, testing NaN first because std::clamp would return it unchanged.
 */
#include "core/preferences/voice_listening_preferences.h"

#include <algorithm>
#include <cmath>

double VoiceListeningPreferences::clampVolume(double volume)
{
    if (std::isnan(volume)) {
        return 1.0;
    }
    return std::clamp(volume, 0.0, 1.0);
}
