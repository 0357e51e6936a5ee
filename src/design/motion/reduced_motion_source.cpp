/*
 * An environment value of exactly 1 or 0, after trimming, wins; anything else, unset included,
 * falls through to platformReducesMotion().
 */
#include "design/motion/reduced_motion_source.h"

#include <QByteArray>
#include <QtGlobal>

bool SystemReducedMotionSource::reducesMotion() const
{
    const QByteArray value = qgetenv("VANTREL_REDUCE_MOTION").trimmed();
    if (value == "1") {
        return true;
    }
    if (value == "0") {
        return false;
    }
    return platformReducesMotion();
}
