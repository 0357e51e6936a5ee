#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace vantrel::test {

// A PulseAudio server of the test's own, in a private runtime directory: a null sink and a sine
// source ("vantrel_sine", 440 Hz) give real input devices to list, select and unplug. The
// process's PULSE_SERVER points at it, so it must start before anything in the process talks to
// a sound server (Qt Multimedia connects once). Parallel test processes each have their own.
class SoundServer final {
public:
    static constexpr char kSineSource[] = "vantrel_sine";
    // A second microphone (220 Hz) for tests that switch between two; loaded by plugSecondSine.
    static constexpr char kSecondSineSource[] = "vantrel_sine_low";
    // A microphone at the sine frequency that delivers continuously (the sine source hands out seconds at a
    // time), for tests that listen to what goes through in real time; loaded by plugLiveSine.
    static constexpr char kLiveSineSource[] = "vantrel_live_sine";

    // `sineFrequency`: the tone of the sine sources (Hz).
    explicit SoundServer(int sineFrequency = 440);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Whether pulseaudio and pactl are installed; tests skip without them.
    [[nodiscard]] static bool installed();
    [[nodiscard]] bool isRunning() const { return _startupError.isEmpty(); }
    [[nodiscard]] const QString &startupError() const { return _startupError; }

    // Loads the sine source again after an unplug; false when pactl failed.
    bool plugSine();
    // Plugs in the second sine source; false when pactl failed.
    bool plugSecondSine();
    // Unloads the sine source, as if the microphone were pulled out.
    bool unplugSine();
    bool plugLiveSine();
    bool unplugLiveSine();
    // The input that captures without a chosen device get.
    bool setDefaultSource(const QString &name);

    // What the null sink played during the next `ms`: mono 16-bit samples at kMonitorRate, read
    // from its monitor (empty when the recorder failed). The thread's event loop runs meanwhile.
    static constexpr int kMonitorRate = 16000;
    [[nodiscard]] QList<qint16> recordPlayback(int ms) const;
    // A recorder of the same monitor that runs until it is killed, for recordings read as they
    // come: its standard output carries the samples. The event loop runs while it starts.
    [[nodiscard]] std::unique_ptr<QProcess> startRecorder() const;
    // The captures clients hold open on the server ("source outputs"): one line each, as pactl lists them.
    [[nodiscard]] QStringList sourceOutputs() const;
    // How many streams play on the server now (any sink); -1 when pactl failed.
    [[nodiscard]] int playingStreams() const;

private:
    [[nodiscard]] QString pactl(const QStringList &arguments, bool *ok) const;

    QTemporaryDir _directory;
    std::unique_ptr<QProcess> _process;
    QString _socket;
    QString _sineModule;
    QString _liveSineModule;
    int _sineFrequency = 440;
    QString _startupError;
};

} // namespace vantrel::test
