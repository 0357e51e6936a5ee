/*
 * Ties a subscription to a QObject by storing it in a child object, which Qt deletes along with
 * its parent.
 */
#include "base/async/object_subscription.h"

#include <QObject>

namespace async {

namespace {

class SubscriptionHolder final : public QObject {
public:
    SubscriptionHolder(Subscription subscription, QObject *owner) : QObject(owner), _subscription(std::move(subscription))
    {
    }

private:
    Subscription _subscription;
};

} // namespace

void holdUntilDestroyed(QObject *owner, Subscription subscription)
{
    // Without an owner, the subscription is destroyed unheld.
    if (owner)
        new SubscriptionHolder(std::move(subscription), owner);
}

} // namespace async
