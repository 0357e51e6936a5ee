#include "core/livekit/qt_audio_input_hardware.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>

QtAudioInputHardware::QtAudioInputHardware(std::shared_ptr<async::Scheduler> scheduler)
    : _scheduler(std::move(scheduler)), _devices(std::make_unique<QMediaDevices>()), _context(std::make_unique<QObject>())
{
    QObject::connect(_devices.get(), &QMediaDevices::audioInputsChanged, _context.get(), [this] { check(); });
}

QtAudioInputHardware::~QtAudioInputHardware() = default;

QList<ConferenceMediaDevice> QtAudioInputHardware::currentInputs()
{
    QList<ConferenceMediaDevice> inputs;
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        inputs.append({QString::fromUtf8(device.id()), device.description(), QStringLiteral("audioinput")});
    return inputs;
}

QCoro::Task<QList<ConferenceMediaDevice>> QtAudioInputHardware::audioInputs()
{
    co_return currentInputs();
}

async::Subscription QtAudioInputHardware::onDevicesChanged(std::function<void(const QList<ConferenceMediaDevice> &)> handler)
{
    if (_listeners.isEmpty()) {
        _last = currentInputs();
        schedulePoll();
    }
    return _listeners.add(std::move(handler));
}

void QtAudioInputHardware::schedulePoll()
{
    _poll = _scheduler->after(kPollInterval, [this] {
        check();
        if (!_listeners.isEmpty())
            schedulePoll();
    });
}

void QtAudioInputHardware::check()
{
    QList<ConferenceMediaDevice> now = currentInputs();
    if (now == _last)
        return;
    _last = now;
    _listeners.notify(now);
}
