/*
 * Starts a pool job on construction and keeps its handle as a member; the job's bool is not read
 * here.
 */
#include "core/network/transport_security_warmup.h"

#include "base/async/pool_value.h"

#include <QSslConfiguration>
#include <QSslSocket>

TransportSecurityWarmup::TransportSecurityWarmup()
    : _value(async::PoolValue<bool>::start([] {
          // Without TLS support there is no configuration to make, so the job ends early.
          if (!QSslSocket::supportsSsl()) {
              return false;
          }
          (void)QSslConfiguration::defaultConfiguration();
          return true;
      }))
{
}

TransportSecurityWarmup::~TransportSecurityWarmup() = default;
