/*
 * Runs a private PulseAudio daemon for a test and steers it with pactl. The constructor writes a
 * start script into a temporary directory, starts the daemon, waits for its socket, loads a sine
 * source and only then points PULSE_SERVER at it; the first failure stops it and leaves the reason
 * in _startupError. The plug and unplug methods load and unload modules, which makes microphones
 * appear and vanish. What clients play ends in a null sink, whose monitor the recorder reads.
 * Commands and recorder name the socket themselves and do not rely on PULSE_SERVER.
 */
#include "support/sound_server.h"

#include "support/async_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace vantrel::test {

bool SoundServer::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

SoundServer::SoundServer(int sineFrequency) : _sineFrequency(sineFrequency)
{
    if (!installed()) {
        _startupError = QStringLiteral("pulseaudio or pactl is not installed (scripts/setup installs them)");
        return;
    }
    if (!_directory.isValid()) {
        _startupError = QStringLiteral("no temporary directory");
        return;
    }
    _socket = _directory.filePath(QStringLiteral("native"));
    const QString script = _directory.filePath(QStringLiteral("server.pa"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) {
        _startupError = QStringLiteral("cannot write the server script");
        return;
    }
    // The null sink takes playback without any sound hardware. Its name is used again in
    // startRecorder and plugLiveSine, so change all three together. Anonymous access lets clients
    // connect without a cookie.
    file.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                              "load-module module-null-sink sink_name=vantrel_null\n")
                   .arg(_socket)
                   .toUtf8());
    // Closing writes the buffered script to disk before the daemon reads it.
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps the daemon's runtime files and settings in the temporary directory, apart from a sound
    // server the user may be running.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _directory.path());
    environment.insert(QStringLiteral("HOME"), _directory.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(environment);
    // Error output joins standard output, so the readAll() below can show why the socket did not
    // open.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    // "-n" skips the default script, so only the modules of server.pa are loaded. "--daemonize=no"
    // keeps the daemon a child that the destructor can end, and an idle time of -1 stops it from
    // leaving while no client is connected.
    _process->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"), script});
    if (!_process->waitForStarted(5000)) {
        _startupError = QStringLiteral("pulseaudio did not start");
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // A started process is not yet a listening one: the socket appears only when the protocol
    // module has loaded.
    while (!QFileInfo::exists(_socket) && clock.elapsed() < 10000 && _process->state() == QProcess::Running)
        QThread::msleep(20);
    if (!QFileInfo::exists(_socket)) {
        _startupError = QStringLiteral("pulseaudio did not open its socket: ") + QString::fromUtf8(_process->readAll());
        return;
    }
    // Loaded by command and not by the script, because unplugSine needs the module index that
    // pactl returns.
    if (!plugSine()) {
        _startupError = QStringLiteral("the sine source could not be loaded");
        return;
    }
    // Comes last, so a failed start leaves the environment of the test process unchanged.
    qputenv("PULSE_SERVER", ("unix:" + _socket).toUtf8());
}

SoundServer::~SoundServer()
{
    // `_process` is null when the constructor stopped early. The daemon is ended here, in the
    // body, while the temporary directory with its socket still exists.
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(3000)) {
            _process->kill();
            _process->waitForFinished(3000);
        }
    }
}

// Gives the trimmed standard output; for load-module that is the index of the new module, "23" for
// example. `ok` must not be null. It becomes false on a timeout, a crash or a non-zero exit code.
QString SoundServer::pactl(const QStringList &arguments, bool *ok) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), QStringLiteral("unix:") + _socket} + arguments);
    const bool finished = process.waitForFinished(5000);
    *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool SoundServer::plugSine()
{
    bool ok = false;
    const QString index = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                 QStringLiteral("source_name=%1").arg(QString::fromLatin1(kSineSource)),
                                 QStringLiteral("frequency=%1").arg(_sineFrequency)},
                                &ok);
    if (ok)
        _sineModule = index;
    return ok;
}

// The pitch is fixed at 220 Hz, whatever the constructor was given. The module index is not kept,
// so this source stays until the daemon ends.
bool SoundServer::plugSecondSine()
{
    bool ok = false;
    (void)pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                 QStringLiteral("source_name=%1").arg(QString::fromLatin1(kSecondSineSource)), QStringLiteral("frequency=220")},
                &ok);
    return ok;
}

bool SoundServer::unplugSine()
{
    bool ok = false;
    // False when the sine is not plugged in, so a second call in a row fails. The index is
    // forgotten only after a successful unload, so a failed one can be tried again.
    if (_sineModule.isEmpty())
        return false;
    (void)pactl({QStringLiteral("unload-module"), _sineModule}, &ok);
    if (ok)
        _sineModule.clear();
    return ok;
}

bool SoundServer::plugLiveSine()
{
    // A sine played into a sink of its own, whose monitor is remapped into an ordinary source.
    bool ok = false;
    const QString feed = QString::fromLatin1(kLiveSineSource) + QStringLiteral("_feed");
    (void)pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + feed}, &ok);
    if (ok) {
        (void)pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"), QStringLiteral("sink=") + feed,
                     QStringLiteral("frequency=%1").arg(_sineFrequency)},
                    &ok);
    }
    // Keeps the first null sink the default, so that clients' playback goes where the recorder
    // listens and not into the feed.
    if (ok) {
        (void)pactl({QStringLiteral("set-default-sink"), QStringLiteral("vantrel_null")}, &ok);
    }
    if (!ok) {
        return false;
    }
    // Comes last because it needs the feed sink: PulseAudio gives each sink a source named after
    // it with ".monitor" added.
    const QString index = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                 QStringLiteral("master=") + feed + QStringLiteral(".monitor"),
                                 QStringLiteral("source_name=%1").arg(QString::fromLatin1(kLiveSineSource))},
                                &ok);
    if (ok)
        _liveSineModule = index;
    return ok;
}

// Removes only the remapped source that clients see; the feed sink and its sine stay loaded.
bool SoundServer::unplugLiveSine()
{
    bool ok = false;
    if (_liveSineModule.isEmpty())
        return false;
    (void)pactl({QStringLiteral("unload-module"), _liveSineModule}, &ok);
    if (ok)
        _liveSineModule.clear();
    return ok;
}

bool SoundServer::setDefaultSource(const QString &name)
{
    bool ok = false;
    (void)pactl({QStringLiteral("set-default-source"), name}, &ok);
    return ok;
}

// The caller owns the running recorder; null means that it did not get going within 5 s. The
// sample format and the single channel here are what recordPlayback counts on.
std::unique_ptr<QProcess> SoundServer::startRecorder() const
{
    auto recorder = std::make_unique<QProcess>();
    recorder->start(QStringLiteral("parec"), {QStringLiteral("--server=unix:") + _socket, QStringLiteral("--device=vantrel_null.monitor"),
                                              QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kMonitorRate),
                                              QStringLiteral("--channels=1"), QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
    // The event loop runs while the recorder starts: a client in this process goes on meanwhile.
    if (!waitUntil([&] { return recorder->state() != QProcess::Starting; }, 5000) || recorder->state() != QProcess::Running)
        return nullptr;
    return recorder;
}

QList<qint16> SoundServer::recordPlayback(int ms) const
{
    const std::unique_ptr<QProcess> started = startRecorder();
    if (!started)
        return {};
    QProcess &recorder = *started;
    QByteArray bytes;
    // Two bytes per sample: at a rate of 48000, for instance, 500 ms would be 24000 samples or
    // 48000 bytes. Multiplying by 2 last keeps the count even, and the 64-bit type keeps the
    // product from overflowing.
    const qint64 wanted = qint64(kMonitorRate) * ms / 1000 * 2;
    // Waiting in the event loop rather than in the recorder's blocking reads: a whole client in
    // this process must not stall while its speakers are recorded (each step of its joining a
    // call would otherwise wait for a recording).
    (void)waitUntil([&] {
        bytes += recorder.readAllStandardOutput();
        return bytes.size() >= wanted || recorder.state() == QProcess::NotRunning;
    }, ms + 5000);
    // parec records until it is stopped, so it is killed once there is enough.
    recorder.kill();
    (void)waitUntil([&] { return recorder.state() == QProcess::NotRunning; }, 3000);
    // Cuts what was read beyond the wanted length. If the recorder ended early, the list is
    // shorter, and an odd last byte is dropped: 5 bytes give 2 samples.
    QList<qint16> samples(qsizetype(std::min<qint64>(bytes.size(), wanted) / 2));
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    return samples;
}

QStringList SoundServer::sourceOutputs() const
{
    bool ok = false;
    const QString listed = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}, &ok);
    QStringList lines = listed.split(u'\n', Qt::SkipEmptyParts);
    // The recorder of recordPlayback reads the monitor; it is the test's, not the client's. An
    // output with no client ("-") belongs to a module of the server's own (the remapped sine).
    lines.removeIf([](const QString &line) {
        // Fields are separated by tabs and counted from 0, so field 2 is the third one, the
        // client.
        return line.contains(QLatin1String("parec")) || line.section(u'\t', 2, 2) == QLatin1String("-");
    });
    return lines;
}

// -1 means that pactl failed, which is different from 0 streams. Streams on all sinks count, so
// the sine that plugLiveSine plays into its feed is among them.
int SoundServer::playingStreams() const
{
    bool ok = false;
    const QString list = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}, &ok);
    return ok ? int(list.split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

} // namespace vantrel::test
