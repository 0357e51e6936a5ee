#pragma once

#include "base/async/subscription.h"

class QObject;

namespace async {

// Keeps `subscription` until `owner` is destroyed (a panel holding the provider entries it shows).
void holdUntilDestroyed(QObject *owner, Subscription subscription);

} // namespace async
