/*
 * Drops the captured destination, leaves the store untouched and returns false.
 */
#include "features/session/data/services/pending_auth_destination_startup_capture.h"

bool PendingAuthDestinationStartupCapture::applyTo(PendingAuthDestinationStore &)
{
    _captured.reset();
    return false;
}
