/*
 * Sorts a captured exception by rethrowing it and letting typed catch clauses decide, since an
 * exception_ptr cannot be inspected directly. Each function needs a non-null pointer, because
 * rethrowing a null one is undefined.
 */
#include "features/screen_sharing/domain/screen_signaling_exception.h"

std::optional<QString> signalingCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenSignalingException &failure) {
        return failure.codeText();
    } catch (...) {
        return std::nullopt;
    }
}

bool isScopeSuperseded(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenScopeSuperseded &) {
        return true;
    } catch (...) {
        return false;
    }
}

// This and isScopeSuperseded match on type, since both exceptions carry the same code text.
bool isMediaReadySuperseded(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenMediaReadySuperseded &) {
        return true;
    } catch (...) {
        return false;
    }
}
