#pragma once

// The one render surface every island view of the application shares: the lease a holder gets,
// the receipt it answers when asked to let go, and the read-only face others watch.

#include "base/async/subscription.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// An opaque token of a holder, compared by identity; each shell state creates one.
using IslandRenderSurfaceOwner = std::shared_ptr<const void>;

[[nodiscard]] inline IslandRenderSurfaceOwner makeIslandRenderSurfaceOwner()
{
    return std::make_shared<const int>(0);
}

struct IslandRenderSurfaceLease final {
    IslandRenderSurfaceOwner owner;
    std::int64_t generation = 0;

    friend bool operator==(const IslandRenderSurfaceLease &a, const IslandRenderSurfaceLease &b)
    {
        return a.owner == b.owner && a.generation == b.generation;
    }
};

using IslandRenderSurfaceLeasePtr = std::shared_ptr<const IslandRenderSurfaceLease>;

struct IslandRenderReleaseReceipt final {
    static constexpr int budgetPictureCount = 12;
    static constexpr std::int64_t budgetApproximateBytes = 67108864;

    IslandRenderSurfaceLease lease;
    bool released = false;
    bool clean = false;
    int pictureCount = -1;
    std::int64_t approximateBytes = -1;
    bool runtimeRetained = false;

    [[nodiscard]] static IslandRenderReleaseReceipt failed(const IslandRenderSurfaceLease &lease)
    {
        return IslandRenderReleaseReceipt{lease, false, false, -1, -1, false};
    }

    // Released, and either clean with nothing left or a parked game within the picture budget.
    [[nodiscard]] bool isAcceptable() const
    {
        if (!released) {
            return false;
        }
        const bool cleanShape = clean && pictureCount == 0 && approximateBytes == 0;
        const bool retainedShape = runtimeRetained && pictureCount >= 0 && pictureCount <= budgetPictureCount
                                   && approximateBytes >= 0 && approximateBytes <= budgetApproximateBytes;
        return cleanShape || retainedShape;
    }
};

enum class IslandRenderSurfacePhase { idle, detached, activating, attached, quiescing, detaching };

// Why a release was refused, first match wins.
enum class IslandRenderReleaseRejection {
    callbackException,
    receiptNotClean,
    retainedRuntimeMissing,
    leaseGenerationMismatch,
    leaseOwnerMismatch,
};

// Asked to detach whatever the holder mounted for the lease; answers its receipt (or none).
using IslandRenderDetachCallback =
    std::function<QCoro::Task<std::optional<IslandRenderReleaseReceipt>>(const IslandRenderSurfaceLease &)>;

// The coordinator seen read-only by the island home and the archipelago map.
class IslandRenderSurfaceGateway {
public:
    virtual ~IslandRenderSurfaceGateway() = default;
    [[nodiscard]] virtual async::Subscription listen(std::function<void()> listener) = 0;
    [[nodiscard]] virtual IslandRenderSurfacePhase phase() const = 0;
    [[nodiscard]] virtual bool hasLease() const = 0;
    virtual QCoro::Task<std::optional<IslandRenderReleaseReceipt>> releaseCurrent() = 0;
};
