/*
 * Reduces a free-text performance mode to a single flag and passes the two other calm flags
 * through unchanged.
 */
#include "features/island_scene_model/runtime/visuals/scene_motion_policy.h"

#include <QString>

SceneMotionPolicy SceneMotionPolicy::resolve(QStringView performanceMode, bool reducedMotion, bool voicePriority)
{
    const QString mode = performanceMode.trimmed().toString().toLower();
    const bool low = mode == u"low" || mode == u"lite" || mode == u"battery_saver";
    return SceneMotionPolicy{reducedMotion, voicePriority, low};
}
