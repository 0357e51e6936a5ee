#include "design/motion/reduced_motion_source.h"

bool platformReducesMotion()
{
    // Qt 6.4 offers no reduced-motion hint on these platforms.
    return false;
}
