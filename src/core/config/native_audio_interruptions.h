#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A change of the operating system's audio focus.
enum class NativeAudioInterruption { gained, lost, musicYield, unavailable };

struct NativeAudioInterruptionNotice {
    NativeAudioInterruption interruption = NativeAudioInterruption::unavailable;
    // No notice of the desktop platforms carries it; consumers ignore notices that do.
    std::optional<QString> detail;

    friend bool operator==(const NativeAudioInterruptionNotice &, const NativeAudioInterruptionNotice &) = default;
};

// A finite stream of audio-focus notices. Every listen() gets the whole stream.
class NativeAudioInterruptionSource {
public:
    using NoticeHandler = std::function<void(const NativeAudioInterruptionNotice &)>;
    using EndHandler = std::function<void()>;

    virtual ~NativeAudioInterruptionSource() = default;

    // Delivers the notices and then the end, later on the event loop of context's thread, never
    // inside this call. Nothing is delivered once context is destroyed.
    virtual void listen(QObject *context, NoticeHandler onNotice, EndHandler onEnd = {}) = 0;
};

// Delivers a fixed list of notices, then ends. The platform sources are built from it; tests of
// consumers can give it the notices they need.
class FixedAudioInterruptionSource final : public NativeAudioInterruptionSource {
public:
    explicit FixedAudioInterruptionSource(QList<NativeAudioInterruptionNotice> notices);

    void listen(QObject *context, NoticeHandler onNotice, EndHandler onEnd = {}) override;

private:
    QList<NativeAudioInterruptionNotice> _notices;
};

// The platform's audio-focus notices. Windows offers the client no audio-focus notices: the
// source delivers one `unavailable` notice without detail and ends; other desktops do the same.
[[nodiscard]] std::unique_ptr<NativeAudioInterruptionSource> nativeAudioInterruptionNotices();
