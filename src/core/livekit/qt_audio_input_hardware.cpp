/*
 * Reads the audio inputs afresh from Qt on each call and watches them for changes. Qt's change
 * signal and a repeating timer both lead to check(), which compares the current list with the last
 * one seen and notifies the listeners of a difference. A subscription made before the first
 * audioInputs() call is stored, but nothing is watched until that call runs start().
 */
#include "core/livekit/qt_audio_input_hardware.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>

QtAudioInputHardware::QtAudioInputHardware(std::shared_ptr<async::Scheduler> scheduler)
    : _scheduler(std::move(scheduler)), _context(std::make_unique<QObject>())
{
}

void QtAudioInputHardware::start()
{
    if (_devices)
        return;
    _devices = std::make_unique<QMediaDevices>();
    QObject::connect(_devices.get(), &QMediaDevices::audioInputsChanged, _context.get(), [this] { check(); });
    _last = currentInputs();
    // Listeners added before the start found no _devices and so scheduled no poll; it begins here
    // for them.
    if (!_listeners.isEmpty())
        schedulePoll();
}

QtAudioInputHardware::~QtAudioInputHardware() = default;

QList<ConferenceMediaDevice> QtAudioInputHardware::currentInputs()
{
    QList<ConferenceMediaDevice> inputs;
    for (const QAudioDevice &device : QMediaDevices::audioInputs()) {
        // A sound server's monitor (what an output plays, "Monitor of …") is listed among the
        // inputs but is no microphone.
        if (device.id().endsWith(".monitor"))
            continue;
        inputs.append({QString::fromUtf8(device.id()), device.description(), QStringLiteral("audioinput")});
    }
    return inputs;
}

QCoro::Task<QList<ConferenceMediaDevice>> QtAudioInputHardware::audioInputs()
{
    start();
    co_return currentInputs();
}

async::Subscription QtAudioInputHardware::onDevicesChanged(std::function<void(const QList<ConferenceMediaDevice> &)> handler)
{
    const bool first = _listeners.isEmpty();
    auto subscription = _listeners.add(std::move(handler));
    if (first && _devices)
        schedulePoll();
    return subscription;
}

void QtAudioInputHardware::schedulePoll()
{
    _poll = _scheduler->after(kPollInterval, [this] {
        check();
        // The poll lapses once nobody listens, and the next first listener schedules it again.
        if (!_listeners.isEmpty())
            schedulePoll();
    });
}

void QtAudioInputHardware::check()
{
    QList<ConferenceMediaDevice> now = currentInputs();
    if (now == _last)
        return;
    // Stored before notifying, so a check() run from within a listener does not report the same
    // change twice.
    _last = now;
    _listeners.notify(now);
}
