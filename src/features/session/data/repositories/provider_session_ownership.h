#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <QtGlobal>

#include <optional>

// The hosted sessions the repository obtained, by access token: which epoch obtained each one,
// which one backs the stored application session, and which were revoked. Revoked sessions are
// remembered by the SHA-256 fingerprint of the token only, the last 32 of them.
class ProviderSessionOwnership final {
public:
    static constexpr qsizetype kRevokedCapacity = 32;

    // HOSTED_PROVIDER_SESSION_REVOKED for a session that was (or is being) revoked.
    void track(const QString &token, quint64 epoch);
    void retain(const QString &token, quint64 epoch);
    void clearAdopted() { _adopted.reset(); }

    // Whether the caller should log the session out: tracked by exactly this epoch, not adopted by
    // a newer one, and not already being revoked. Marks it as revoking and revoked.
    [[nodiscard]] bool beginRevokeIfOwned(const QString &token, quint64 epoch);
    void finishRevoke(const QString &token, quint64 epoch);

    // Bookkeeping after a successful intent: the epoch's still-pending token becomes the adopted one.
    void adoptIfTracked(const QString &token, quint64 epoch);

    [[nodiscard]] std::optional<QString> adoptedToken() const;
    [[nodiscard]] bool isTracked(const QString &token) const { return _tracked.contains(token); }
    [[nodiscard]] bool wasRevoked(const QString &token) const;

    [[nodiscard]] static QString fingerprint(const QString &token);

private:
    void rememberRevoked(const QString &fingerprint);

    struct Adopted {
        QString token;
        quint64 epoch = 0;
    };

    QHash<QString, quint64> _tracked;
    std::optional<Adopted> _adopted;
    QSet<QString> _revoking;
    QSet<QString> _revoked;
    QList<QString> _revokedOrder;
};
