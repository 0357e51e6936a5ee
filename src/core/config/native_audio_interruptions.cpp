#include "core/config/native_audio_interruptions.h"

#include <QMetaObject>

FixedAudioInterruptionSource::FixedAudioInterruptionSource(QList<NativeAudioInterruptionNotice> notices)
    : _notices(std::move(notices))
{
}

void FixedAudioInterruptionSource::listen(QObject *context, NoticeHandler onNotice, EndHandler onEnd)
{
    // Queued on context: the call is dropped with context, and the source may be gone by then.
    QMetaObject::invokeMethod(
        context,
        [notices = _notices, onNotice = std::move(onNotice), onEnd = std::move(onEnd)] {
            for (const auto &notice : notices) {
                if (onNotice)
                    onNotice(notice);
            }
            if (onEnd)
                onEnd();
        },
        Qt::QueuedConnection);
}
