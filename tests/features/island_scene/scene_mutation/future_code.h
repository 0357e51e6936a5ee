#pragma once

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"

#include <QString>

namespace scene_mutation_test {

// How a scene write's future ended: "<pending>", "<success>" or the ApiFailure's code.
template <typename T>
QString futureCode(const async::SharedFuture<T> &future)
{
    if (!future.isReady())
        return QStringLiteral("<pending>");
    try {
        (void)future.result();
    } catch (const ApiFailure &f) {
        return f.code();
    }
    return QStringLiteral("<success>");
}

} // namespace scene_mutation_test
