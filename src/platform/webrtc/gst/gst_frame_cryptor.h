/*
 * Declares the key provider and the frame cryptor of the GStreamer engine, both thin owners of
 * shared objects. The provider owns a key ring that it lends to the transforms, and a cryptor
 * steers one such transform and reports its states. Once a cryptor is disposed, its setters return
 * false while its getters still read the transform.
 */
#pragma once

#include "base/async/listener_list.h"
#include "platform/webrtc/frame_crypto/frame_key_ring.h"
#include "platform/webrtc/frame_crypto/frame_transform.h"
#include "platform/webrtc/frame_cryptor.h"

#include <memory>

namespace webrtc::gst {

class CryptSlot;
class UiPoster;

class GstKeyProvider final : public KeyProvider {
public:
    // Throws MediaError (invalidArgument) for options the ring cannot take.
    explicit GstKeyProvider(const KeyProviderOptions &options);

    bool setKey(const QString &participantId, int index, const QByteArray &key) override;
    bool setSharedKey(int index, const QByteArray &key) override;
    void dispose() override;

    // Shared rather than copied, so a key set on the provider later is in the ring that existing
    // transforms hold.
    [[nodiscard]] const std::shared_ptr<frame_crypto::FrameKeyRing> &ring() const { return _ring; }

private:
    const std::shared_ptr<frame_crypto::FrameKeyRing> _ring;
};

class GstFrameCryptor final : public FrameCryptor, public std::enable_shared_from_this<GstFrameCryptor> {
public:
    // Takes the slot of the sender or receiver at once; state changes come through the poster.
    [[nodiscard]] static std::shared_ptr<GstFrameCryptor> create(const QString &participantId,
                                                                 frame_crypto::FrameTransformDirection direction,
                                                                 const std::shared_ptr<GstKeyProvider> &keyProvider,
                                                                 const std::shared_ptr<CryptSlot> &slot,
                                                                 std::shared_ptr<UiPoster> poster);
    // Public because create uses make_shared. An object built directly has a transform but no slot
    // and gets no states, so create is the way in.
    GstFrameCryptor(QString participantId, std::shared_ptr<frame_crypto::FrameTransform> transform);
    ~GstFrameCryptor() override;

    [[nodiscard]] QString participantId() const override { return _participantId; }
    bool setEnabled(bool enabled) override;
    [[nodiscard]] bool enabled() const override;
    bool setKeyIndex(int index) override;
    [[nodiscard]] int keyIndex() const override;
    [[nodiscard]] async::Subscription listenState(
        std::function<void(const QString &participantId, FrameCryptorState state)> listener) override;
    void dispose() override;

private:
    void deliverState(frame_crypto::FrameTransformState state);

    const QString _participantId;
    const std::shared_ptr<frame_crypto::FrameTransform> _transform;
    // Goes from false to true once; from then on the setters refuse and queued states are not
    // delivered.
    bool _disposed = false;
    async::ListenerList<const QString &, FrameCryptorState> _stateListeners{"media-frame-cryptor-listener"};
};

} // namespace webrtc::gst
