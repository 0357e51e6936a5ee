#pragma once

#include "base/async/shared_future.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class PreferencesStore;

// The screen-share device id of one user on this installation.
class ScreenDeviceIdentity {
public:
    virtual ~ScreenDeviceIdentity() = default;
    virtual QCoro::Task<QString> forUser(QString ownerUserId) = 0;
};

// One UUID per user, kept in the preferences under "screenShare.device.v1." and the padded
// base64url of the user id, made on first use and never removed. Reads for one user are shared
// while in flight.
class PersistentScreenDeviceIdentity final : public ScreenDeviceIdentity {
public:
    explicit PersistentScreenDeviceIdentity(std::shared_ptr<PreferencesStore> preferences);

    // std::invalid_argument (ownerUserId) for an empty id; StateError "Screen device identity
    // could not be saved." when the store refuses the new id.
    QCoro::Task<QString> forUser(QString ownerUserId) override;

    [[nodiscard]] static QString preferenceKey(const QString &ownerUserId);

private:
    QCoro::Task<QString> read(QString ownerUserId);

    std::shared_ptr<PreferencesStore> _preferences;
    QHash<QString, async::SharedFuture<QString>> _reads;
};
