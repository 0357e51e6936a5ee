/*
 * Lays out a patch review as a plain column of text lines, built once in the constructor from the
 * review passed in and not updated afterwards. addLine() makes each line a direct child of the
 * view and adds it to the column in the same step. lines() depends on that: it reads the texts
 * back from the direct children.
 */
#include "features/island_scene/scene_patches/presentation/scene_patch_review_view.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kOperationGap = 6;

VantrelText *addLine(QVBoxLayout *layout, const QString &text, const VantrelTextStyle &style, const char *name,
                     QWidget *parent)
{
    // The parent must be the view itself, because lines() looks only at direct children.
    auto *line = new VantrelText(text, style, parent);
    line->setObjectName(QString::fromLatin1(name));
    layout->addWidget(line);
    return line;
}

} // namespace

// Joins label, change and new value. With a known old value the change reads "0 → 90"; without one
// it reads "拟改为 90", so the missing value is not made up. The old value is inserted as it stands,
// the new one goes through scenePatchValueLabel().
QString ScenePatchReviewView::fieldLine(const ScenePatchFieldDiff &field, ScenePatchOperationKind kind)
{
    const QString change = field.before ? *field.before + QStringLiteral(" → ") : QStringLiteral("拟改为 ");
    return scenePatchFieldLabel(field.path, kind) + QStringLiteral("：") + change + scenePatchValueLabel(field.value);
}

ScenePatchReviewView::ScenePatchReviewView(const ScenePatchReview &review, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scenePatchReview"));
    const auto theme = VantrelTheme::of(parent ? parent : this);
    const VantrelTextStyle heading = VantrelText::tinted(theme->textTheme.labelLarge, T::slate, 600);
    const VantrelTextStyle body = VantrelText::tinted(theme->textTheme.bodySmall, T::ink);
    const VantrelTextStyle muted = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    const VantrelTextStyle title = VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600);
    const VantrelTextStyle error = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    addLine(column, QStringLiteral("变更预览"), heading, "reviewHeading", this);
    // Tests whether a count is present, not whether it is above zero: a count of 0 still shows
    // "服务预览：0 项变更".
    if (review.previewOperationCount) {
        addLine(column, QStringLiteral("服务预览：") + QString::number(*review.previewOperationCount) + QStringLiteral(" 项变更"),
                muted, "previewCount", this);
    }
    if (review.previewRisk)
        addLine(column, QStringLiteral("服务预览风险：") + *review.previewRisk, muted, "previewRisk", this);
    addLine(column, QStringLiteral("以下为拟修改内容；草案未提供的原值不会推测。"), muted, "reviewNote", this);
    for (qsizetype i = 0; i < review.operations.size(); ++i) {
        const ScenePatchOperationReview &operation = review.operations.at(i);
        column->addSpacing(kOperationGap);
        // Operations are numbered from 1 for the reader, so index 0 shows as "1. ".
        addLine(column, QString::number(i + 1) + QStringLiteral(". ") + operation.label, title, "operationLabel", this);
        for (const ScenePatchFieldDiff &field : operation.fields)
            addLine(column, fieldLine(field, operation.kind), body, "operationField", this);
    }
    for (const QString &reason : review.blockedReasons)
        addLine(column, reason, error, "reviewBlockedReason", this);
}

QStringList ScenePatchReviewView::lines() const
{
    // Qt returns children in the order they were added, which here is also their order in the
    // column.
    QStringList out;
    for (const VantrelText *line : findChildren<VantrelText *>(Qt::FindDirectChildrenOnly))
        out << line->text();
    return out;
}
