#pragma once

#include "features/ai_stylist/domain/ai_stylist_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The AI stylist of the signed-in principal's islands. Failures are ApiFailure; a malformed
// answer is "INVALID_AI_STYLE_DATA".
class AiStylistRepository {
public:
    virtual ~AiStylistRepository() = default;

    virtual QCoro::Task<QList<AiStylePlan>> plan(QString islandId, AiStyleOptions options,
                                                 std::optional<QString> prompt) = 0;
    virtual QCoro::Task<AiStylePreviewResult> preview(QString islandId, AiStyleOptions options, QString planId,
                                                      std::optional<QString> prompt) = 0;
};
