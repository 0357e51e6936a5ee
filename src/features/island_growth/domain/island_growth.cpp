/*
 * Maps growth stages and signature kinds to fixed identifiers and to the Chinese texts shown to
 * users. The sentence builders compose the kind labels, so a changed label appears in both the
 * signature label and the notice.
 */
#include "features/island_growth/domain/island_growth.h"
#include "features/island_growth/domain/island_growth_texts.h"

QString islandGrowthStageName(IslandGrowthStage stage)
{
    switch (stage) {
    case IslandGrowthStage::seedling: return QStringLiteral("seedling");
    case IslandGrowthStage::budding: return QStringLiteral("budding");
    case IslandGrowthStage::growing: return QStringLiteral("growing");
    case IslandGrowthStage::thriving: return QStringLiteral("thriving");
    case IslandGrowthStage::flourishing: return QStringLiteral("flourishing");
    }
    return {};
}

// The controller builds its hint keys from these names, so they must stay distinct for distinct
// kinds; two kinds sharing a name would suppress each other's notices.
QString islandGrowthSignatureKindName(IslandGrowthSignatureKind kind)
{
    switch (kind) {
    case IslandGrowthSignatureKind::resonance: return QStringLiteral("resonance");
    case IslandGrowthSignatureKind::coCreation: return QStringLiteral("coCreation");
    case IslandGrowthSignatureKind::homecoming: return QStringLiteral("homecoming");
    }
    return {};
}

QString islandGrowthSignatureKindLabel(IslandGrowthSignatureKind kind)
{
    switch (kind) {
    case IslandGrowthSignatureKind::resonance: return QStringLiteral("共鸣");
    case IslandGrowthSignatureKind::coCreation: return QStringLiteral("共筑");
    case IslandGrowthSignatureKind::homecoming: return QStringLiteral("归栖");
    }
    // Reached only by a value outside the enumerators, which gives an empty string.
    return {};
}

QString islandGrowthSignatureLabel(const IslandGrowthSignatureProjection &projection)
{
    // No current signature means the first one is still forming; the forming stage itself is not
    // shown.
    if (!projection.current)
        return QStringLiteral("气质形成中");
    QString label = islandGrowthSignatureKindLabel(projection.current->primaryKind);
    // coCreation with homecoming gives "共筑 · 归栖"; coCreation alone gives "共筑".
    if (projection.current->secondaryKind)
        label += QStringLiteral(" · ") + islandGrowthSignatureKindLabel(*projection.current->secondaryKind);
    return label;
}

QString islandGrowthSignatureNoticeText(const IslandGrowthMilestoneSignature &signature)
{
    QString text = QStringLiteral("岛屿形成了新的气质：") + islandGrowthSignatureKindLabel(signature.primaryKind);
    // resonance with homecoming reads "岛屿形成了新的气质：共鸣，也带着归栖"; without a second kind the text ends
    // after "共鸣".
    if (signature.secondaryKind)
        text += QStringLiteral("，也带着") + islandGrowthSignatureKindLabel(*signature.secondaryKind);
    return text;
}

QString islandGrowthSignatureDescription(const IslandGrowthSignatureProjection &projection)
{
    if (!projection.current)
        return QStringLiteral("岛屿的气质仍在形成中。它会从大家真实留下的日常里慢慢显现。");
    // The primary kind alone picks the sentence, so signatures differing just in their second kind
    // share a description.
    switch (projection.current->primaryKind) {
    case IslandGrowthSignatureKind::resonance: return QStringLiteral("真实的交谈与回应，让这里更容易留下回声。");
    case IslandGrowthSignatureKind::coCreation: return QStringLiteral("一起完成的改变，让这里逐渐有了共同的手感。");
    case IslandGrowthSignatureKind::homecoming: return QStringLiteral("持续回来与彼此照面，让这里慢慢像一个归处。");
    }
    return {};
}
