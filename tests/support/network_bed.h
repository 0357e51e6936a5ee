#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::test {

// Test hosts on one machine (tests/support/network_bed.sh): each host a network namespace of its
// own with one address, all joined by a bridge in a namespace of the bed's, so that what the
// processes started in them send never leaves the machine. Faults go on one host's link: random
// loss, a partition and its healing, delay with jitter. The bed is removed when this object goes,
// and by the script's watcher when the test process dies first or `limitSeconds` pass. Needs root,
// iproute2, nftables and vde2 (scripts/setup installs them).
class NetworkBed final {
public:
    NetworkBed(const QStringList &hosts, int limitSeconds);
    ~NetworkBed();
    NetworkBed(const NetworkBed &) = delete;
    NetworkBed &operator=(const NetworkBed &) = delete;

    [[nodiscard]] bool isUp() const { return _error.isEmpty(); }
    // Why the bed could not be set up; empty when it is up.
    [[nodiscard]] const QString &startupError() const { return _error; }

    // The host's address, "10.92.0.N".
    [[nodiscard]] QString address(const QString &host) const;
    // The program and its first arguments that run a command inside the host's namespace.
    [[nodiscard]] QStringList launcher(const QString &host) const;

    // Each gives false (the script's complaint on stderr) when the change failed.
    bool setLoss(const QString &host, int percent);
    bool partition(const QString &host);
    bool heal(const QString &host);
    // Delays every frame on the host's link by `ms` ± `jitterMs`, both ways; once per host.
    bool setDelay(const QString &host, int ms, int jitterMs);

    // Removes the bed now (its processes end); the destructor does it too.
    void tearDown();
    // The namespaces of this bed that exist now: none after tearDown().
    [[nodiscard]] QStringList namespaces() const;
    // How many processes run on `host` now.
    [[nodiscard]] int runningProcesses(const QString &host) const;

private:
    bool run(const QStringList &arguments) const;

    QString _name;
    QStringList _hosts;
    QString _error;
    bool _up = false;
};

} // namespace vantrel::test
