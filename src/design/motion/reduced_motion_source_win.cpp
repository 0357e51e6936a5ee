/*
 * Asks Windows on each call whether client-area animations are on; a failed query counts as motion
 * allowed.
 */
#include "design/motion/reduced_motion_source.h"

#include <windows.h>

bool platformReducesMotion()
{
    BOOL animations = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0)) {
        return false;
    }
    return animations == FALSE;
}
