/*
 * Turns failures into ApiFailure values: one that already is an ApiFailure is passed on unchanged,
 * and anything else becomes an unknown failure with the caller's fallback message.
 */
#include "features/content_rooms/domain/content_room_failure.h"

namespace content_room_failure {

ApiFailure from(const std::exception_ptr &error, const QString &fallback)
{
    try {
        // Rethrowing a null exception_ptr is undefined, so null skips to the fallback.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const ApiFailure &failure) {
        return failure;
    } catch (...) {
    }
    return ApiFailure(ApiFailureKind::unknown, operationFailedCode, fallback);
}

ApiFailure validation(const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, validationCode, message);
}

} // namespace content_room_failure
