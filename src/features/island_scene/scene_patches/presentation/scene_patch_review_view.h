#pragma once

#include "features/island_scene/scene_patches/domain/scene_patch_review.h"

#include <QWidget>

// A patch's review as the member reads it before approving or applying: the service preview's
// count and risk, then every operation with its fields ("天气：拟改为 小雨", "旋转角度：0 → 90"),
// then the blocked reasons in the error colour.
class ScenePatchReviewView final : public QWidget {
    Q_OBJECT

public:
    explicit ScenePatchReviewView(const ScenePatchReview &review, QWidget *parent = nullptr);

    // The line of one field as shown.
    [[nodiscard]] static QString fieldLine(const ScenePatchFieldDiff &field, ScenePatchOperationKind kind);
    // Every line the view shows, top to bottom, for tests.
    [[nodiscard]] QStringList lines() const;
};
