/*
 * Drives the bed script through bash to build, disturb and remove a set of network namespaces, and
 * asks `ip netns` directly what exists in them. The constructor runs the script's `up`; each fault
 * method runs one further subcommand and blocks until it ends. The bed's name ties the calls
 * together: it goes to each script call and prefixes the namespace names used with `ip`. A failed
 * setup is kept as text for startupError() rather than thrown.
 */
#include "support/network_bed.h"

#include "support/test_paths.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

namespace vantrel::test {

namespace {

constexpr int kScriptWaitMs = 30000;

QString script()
{
    return sourcePath(QStringLiteral("tests/support/network_bed.sh"));
}

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kScriptWaitMs)) {
        process.kill();
        process.waitForFinished(kScriptWaitMs);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// With process id 4321 the bed is called "vtb4321", so test processes running side by side get
// separate beds.
NetworkBed::NetworkBed(const QStringList &hosts, int limitSeconds)
    : _name(QStringLiteral("vtb%1").arg(QCoreApplication::applicationPid())), _hosts(hosts)
{
    const QStringList arguments = QStringList{QStringLiteral("up"), _name, QString::number(QCoreApplication::applicationPid()),
                                              QString::number(limitSeconds)}
                                  + hosts;
    _up = true; // what part of it came up is removed at the end too
    if (!run(arguments))
        _error = QStringLiteral("the network bed could not be set up (root, iproute2, nftables and vde2 needed; see stderr)");
}

NetworkBed::~NetworkBed()
{
    tearDown();
}

QString NetworkBed::address(const QString &host) const
{
    const qsizetype index = _hosts.indexOf(host);
    // The last number follows the host's place in the constructor's list: the second host has
    // index 1 and so 10.92.0.11. An unlisted host gives an empty string.
    return index < 0 ? QString() : QStringLiteral("10.92.0.%1").arg(10 + index);
}

QStringList NetworkBed::launcher(const QString &host) const
{
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), _name + u'-' + host};
}

bool NetworkBed::setLoss(const QString &host, int percent)
{
    return run({QStringLiteral("loss"), _name, host, QString::number(percent)});
}

bool NetworkBed::partition(const QString &host)
{
    return run({QStringLiteral("partition"), _name, host});
}

bool NetworkBed::heal(const QString &host)
{
    return run({QStringLiteral("heal"), _name, host});
}

bool NetworkBed::setDelay(const QString &host, int ms, int jitterMs)
{
    return run({QStringLiteral("delay"), _name, host, QString::number(ms), QString::number(jitterMs)});
}

void NetworkBed::tearDown()
{
    if (!_up)
        return;
    // Cleared before the script runs, so the destructor does nothing after an explicit tearDown().
    _up = false;
    run({QStringLiteral("down"), _name});
}

QStringList NetworkBed::namespaces() const
{
    QStringList found;
    for (const QString &line : output(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")}).split(u'\n', Qt::SkipEmptyParts)) {
        // `ip netns list` can print "name (id: 3)", so the name ends at the first space.
        const QString name = line.section(u' ', 0, 0);
        // The hyphen matters: without it bed "vtb12" would also claim the namespaces of "vtb123".
        if (name.startsWith(_name + u'-'))
            found.append(name);
    }
    return found;
}

int NetworkBed::runningProcesses(const QString &host) const
{
    const QString pids = output(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), _name + u'-' + host});
    return int(pids.split(u'\n', Qt::SkipEmptyParts).size());
}

bool NetworkBed::run(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("bash"), QStringList{script()} + arguments);
    if (!process.waitForFinished(kScriptWaitMs)) {
        process.kill();
        process.waitForFinished(kScriptWaitMs);
        return false;
    }
    // The exit code means something only after a normal exit, so a crashed script counts as a
    // failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace vantrel::test
