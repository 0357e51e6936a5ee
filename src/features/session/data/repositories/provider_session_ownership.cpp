/*
 * Keeps the book on hosted tokens, which move from tracked to either adopted or revoked. track
 * files a token under an epoch; retain moves it to the single adopted slot, while
 * beginRevokeIfOwned and finishRevoke bracket the logout made by the caller. Adopting and revoking
 * need the epoch on file to match, so an older sign-in cannot dispose of a token that a newer one
 * holds.
 */
#include "features/session/data/repositories/provider_session_ownership.h"

#include "core/network/api_failure.h"
#include "shared/crypto/sha256.h"

QString ProviderSessionOwnership::fingerprint(const QString &token)
{
    return sha256::hexOf(token.toUtf8());
}

void ProviderSessionOwnership::track(const QString &token, quint64 epoch)
{
    const QString print = fingerprint(token);
    if (_revoking.contains(print) || _revoked.contains(print)) {
        ApiFailure::Details details;
        details.status = 401;
        throw ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("HOSTED_PROVIDER_SESSION_REVOKED"),
                         QStringLiteral("登录凭证已失效，请重新尝试。"), details);
    }
    // With the token adopted in epoch 9, a late track from epoch 8 is ignored.
    if (_adopted && _adopted->token == token && _adopted->epoch > epoch) {
        return;
    }
    const auto found = _tracked.constFind(token);
    // The highest epoch wins: after track from 5 and then 7, retain for 5 does nothing.
    if (found == _tracked.constEnd() || *found < epoch) {
        _tracked.insert(token, epoch);
    }
}

void ProviderSessionOwnership::retain(const QString &token, quint64 epoch)
{
    const auto found = _tracked.constFind(token);
    if (found == _tracked.constEnd() || *found != epoch) {
        return;
    }
    _tracked.remove(token);
    _adopted = Adopted{token, epoch};
}

void ProviderSessionOwnership::adoptIfTracked(const QString &token, quint64 epoch)
{
    retain(token, epoch);
}

bool ProviderSessionOwnership::beginRevokeIfOwned(const QString &token, quint64 epoch)
{
    if (_adopted && _adopted->token == token && _adopted->epoch > epoch) {
        // value gives 0 for an absent token, so contains tells that apart from epoch 0.
        if (_tracked.value(token, 0) == epoch && _tracked.contains(token)) {
            _tracked.remove(token);
        }
        return false;
    }
    const auto found = _tracked.constFind(token);
    if (found == _tracked.constEnd() || *found != epoch) {
        return false;
    }
    const QString print = fingerprint(token);
    if (_revoking.contains(print)) {
        return false;
    }
    _revoking.insert(print);
    // Remembered before the logout runs, so track refuses the token even if that logout fails.
    rememberRevoked(print);
    return true;
}

void ProviderSessionOwnership::finishRevoke(const QString &token, quint64 epoch)
{
    _revoking.remove(fingerprint(token));
    const auto found = _tracked.constFind(token);
    if (found != _tracked.constEnd() && *found == epoch) {
        _tracked.remove(token);
    }
}

std::optional<QString> ProviderSessionOwnership::adoptedToken() const
{
    return _adopted ? std::optional<QString>(_adopted->token) : std::nullopt;
}

bool ProviderSessionOwnership::wasRevoked(const QString &token) const
{
    return _revoked.contains(fingerprint(token));
}

void ProviderSessionOwnership::rememberRevoked(const QString &print)
{
    if (_revoked.contains(print)) {
        return;
    }
    _revoked.insert(print);
    _revokedOrder.append(print);
    // A 33rd fingerprint pushes out the first, from the list and the set alike.
    while (_revokedOrder.size() > kRevokedCapacity) {
        _revoked.remove(_revokedOrder.takeFirst());
    }
}
