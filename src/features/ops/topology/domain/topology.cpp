/*
 * Answers questions about a decoded snapshot: whether its parts are too old, whether a resource is
 * under high load, and which entry has a given id. Age is always measured against the `now` passed
 * in.
 */
#include "features/ops/topology/domain/topology.h"

namespace {

bool olderThanAMinute(const std::optional<QDateTime> &checkedAt, const QDateTime &now)
{
    // The limit is exclusive: at exactly 60000 ms a check is still fresh. A check time slightly
    // ahead of `now` gives a negative age and is fresh too.
    return !checkedAt || checkedAt->msecsTo(now) > TopologySnapshot::staleAfterSeconds * 1000;
}

} // namespace

bool TopologyNode::isStale(const QDateTime &now) const
{
    return status != TopologyStatus::disabled && olderThanAMinute(checkedAt, now);
}

bool TopologyLink::isExpired(const QDateTime &now, bool stale) const
{
    return stale || olderThanAMinute(checkedAt, now);
}

bool TopologyResource::isStale(const QDateTime &now) const
{
    return stale || olderThanAMinute(checkedAt, now);
}

std::optional<double> TopologyResource::memoryPercent() const
{
    if (!memoryUsedBytes || !memoryTotalBytes || *memoryTotalBytes <= 0)
        return std::nullopt;
    return *memoryUsedBytes / *memoryTotalBytes * 100;
}

bool TopologyResource::high(const QDateTime &now) const
{
    if (isStale(now))
        return false;
    // The quota share replaces the plain one whenever present: quota 10 with cpuPercent 95 does
    // not count as high processor load. Missing values count as 0.
    const double cpu = cpuQuotaPercent.value_or(cpuPercent.value_or(0));
    return cpu >= 85 || memoryPercent().value_or(0) >= 85;
}

bool TopologySnapshot::isStale(const QDateTime &now) const
{
    return generatedAt.msecsTo(now) > staleAfterSeconds * 1000;
}

// The pointer leads into `nodes`, so it must not be kept beyond a change to that list or the
// snapshot's end.
const TopologyNode *TopologySnapshot::node(const QString &id) const
{
    for (const TopologyNode &candidate : nodes) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

const TopologyResource *TopologySnapshot::resource(const QString &id) const
{
    for (const TopologyResource &candidate : resources) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}
