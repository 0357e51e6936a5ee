#pragma once

#include <QString>

// The arguments of one island runtime health report. The first five have no default; the buckets
// default to what a report that did not sample them sends.
struct IslandRuntimeHealthReport {
    QString result;
    QString trigger;
    QString platform;
    QString visibility;
    QString recoveryAction;
    QString pictureCountBucket = QStringLiteral("not_sampled");
    QString pictureBytesBucket = QStringLiteral("not_sampled");
    QString activeGameCountBucket = QStringLiteral("1");
    QString surfaceCountBucket = QStringLiteral("not_sampled");
    QString detachResult = QStringLiteral("not_sampled");
    QString lateFrameBucket = QStringLiteral("not_sampled");

    friend bool operator==(const IslandRuntimeHealthReport &, const IslandRuntimeHealthReport &) = default;
};
