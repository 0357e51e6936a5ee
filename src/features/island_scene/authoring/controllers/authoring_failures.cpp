/*
 * Sorts a captured exception into what the authoring controllers need to know: whether access is
 * gone, which failure to show, whether a record is absent, and whether a refusal is final. The
 * public functions first reduce the exception to a Classified value through classify, then test
 * its fields, and none of them throws the original error onward.
 */
#include "features/island_scene/authoring/controllers/authoring_failures.h"

#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "shared/errors/format_error.h"

namespace {

enum class Caught { apiFailure, unsupported, format, other };

// The defaults describe an unrecognized error, and a null pointer yields them too, so
// authoringFailureKind reports unavailable for it.
struct Classified {
    Caught caught = Caught::other;
    ApiFailureKind kind = ApiFailureKind::unknown;
    QString code;
    std::optional<int> status;
};

Classified classify(const std::exception_ptr &error)
{
    Classified result;
    if (!error) {
        return result;
    }
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by type. The
    // last handler keeps the defaults for other types.
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure &failure) {
        result.caught = Caught::apiFailure;
        result.kind = failure.kind();
        result.code = failure.code();
        result.status = failure.status();
    } catch (const UnsupportedSceneWorldAuthoringCandidate &) {
        result.caught = Caught::unsupported;
    } catch (const FormatError &) {
        result.caught = Caught::format;
    } catch (...) {
    }
    return result;
}

bool revoked(const Classified &classified)
{
    // The code is compared apart from the kind, so a changed principal counts as revoked under any
    // kind of API failure.
    return classified.caught == Caught::apiFailure &&
           (classified.kind == ApiFailureKind::unauthenticated || classified.kind == ApiFailureKind::forbidden ||
            classified.code == QLatin1String("AUTH_CONTEXT_CHANGED"));
}

bool missing(const std::exception_ptr &error, QLatin1String code)
{
    const Classified classified = classify(error);
    // Both code and status must agree. An empty status does not equal 404, so a failure without
    // one is not taken as proof of absence.
    return classified.caught == Caught::apiFailure && classified.code == code && classified.status == 404;
}

} // namespace

bool authoringAccessRevoked(const std::exception_ptr &error)
{
    return revoked(classify(error));
}

AuthoringContinuityFailure authoringFailureKind(const std::exception_ptr &error)
{
    const Classified classified = classify(error);
    if (classified.caught == Caught::unsupported) {
        return AuthoringContinuityFailure::unsupportedCandidate;
    }
    // Tested before the data and offline cases, so a failure that carries the changed-principal
    // code ends as forbidden whatever its kind.
    if (revoked(classified)) {
        return AuthoringContinuityFailure::forbidden;
    }
    if (classified.caught == Caught::format ||
        (classified.caught == Caught::apiFailure && classified.kind == ApiFailureKind::invalidResponse)) {
        return AuthoringContinuityFailure::invalidData;
    }
    if (classified.caught == Caught::apiFailure && classified.kind == ApiFailureKind::offline) {
        return AuthoringContinuityFailure::offline;
    }
    return AuthoringContinuityFailure::unavailable;
}

bool authoringRequestMissing(const std::exception_ptr &error)
{
    return missing(error, QLatin1String("SCENE_WORLD_AUTHORING_REQUEST_NOT_FOUND"));
}

bool authoringReceiptMissing(const std::exception_ptr &error)
{
    return missing(error, QLatin1String("SCENE_WORLD_AUTHORING_APPLY_RECEIPT_NOT_FOUND"));
}

bool authoringRefusalDefinite(const std::exception_ptr &error)
{
    const Classified classified = classify(error);
    // Without a status there is no answer to rely on, and the request may still have taken effect.
    if (classified.caught != Caught::apiFailure || !classified.status || revoked(classified)) {
        return false;
    }
    const int status = *classified.status;
    // For example 409 and 422 are definite, while 408, 429 and 503 are not.
    return status >= 400 && status < 500 && status != 408 && status != 429;
}
