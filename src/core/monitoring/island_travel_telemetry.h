#pragma once

#include <QString>

// One island travel outcome, as the travel tracker measured it; every text is an allow-listed value.
struct IslandTravelTelemetry {
    QString phase;
    QString result;
    QString elapsedBucket;
    QString platform;
    QString lifecycle;
    QString timeoutKind;
    bool routeChanged = false;
    bool destinationReady = false;
    bool reducedMotion = false;
    QString retryBucket;
};
