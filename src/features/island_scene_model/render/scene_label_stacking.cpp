/*
 * Places labels greedily in the given order, checking each against those already placed and never
 * moving a placed one again.
 */
#include "features/island_scene_model/render/scene_label_stacking.h"

QList<QRectF> stackSceneLabels(const QList<QRectF> &wanted, SceneLabelStacking direction, double gap)
{
    QList<QRectF> placed;
    placed.reserve(wanted.size());
    for (QRectF label : wanted) {
        // Every move passes one placed label, so the search ends after at most that many moves.
        for (qsizetype moves = 0; moves <= placed.size(); ++moves) {
            // Each side grows by half the gap, and rectangles that merely touch do not intersect.
            // With gap 2 and a hit whose top is 10, moving upward puts the bottom at 8; both
            // padded edges meet at 9 and the pair is clear.
            const QRectF padded = label.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2);
            const QRectF *hit = nullptr;
            for (const QRectF &other : std::as_const(placed)) {
                if (padded.intersects(other.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2))) {
                    hit = &other;
                    break;
                }
            }
            if (!hit) {
                break;
            }
            if (direction == SceneLabelStacking::upward) {
                label.moveBottom(hit->top() - gap);
            } else {
                label.moveTop(hit->bottom() + gap);
            }
        }
        placed.append(label);
    }
    return placed;
}
