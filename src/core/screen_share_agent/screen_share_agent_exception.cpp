/*
 * Gets the code out of a stored exception by rethrowing it; null and foreign exceptions give an
 * empty string.
 */
#include "core/screen_share_agent/screen_share_agent_exception.h"

std::string screenShareAgentCodeOf(const std::exception_ptr &error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const ScreenShareAgentException &failure) {
        return failure.code();
    } catch (...) {
        return {};
    }
}
