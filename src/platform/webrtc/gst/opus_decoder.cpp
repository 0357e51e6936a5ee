/*
 * Binds libopus at run time and decodes packets through it. loadLibrary opens the module and
 * resolves its three functions, create makes a decoder state with them, and decode runs packets
 * through that state. Each decoder shares ownership of the library, so the code stays loaded as
 * long as a state needs it.
 */
#include "platform/webrtc/gst/opus_decoder.h"

#include "platform/webrtc/gst/audio_host_elements.h"

#include <gmodule.h>

namespace webrtc::gst {

// Owns the open module and closes it on destruction. The function pointers may be called only
// after resolve() has returned true.
class OpusDecoder::Library final {
public:
    using Create = void *(*)(int32_t rate, int channels, int *error);
    using Decode = int (*)(void *state, const unsigned char *data, int32_t length, int16_t *pcm, int frames, int fec);
    using Destroy = void (*)(void *state);

    explicit Library(GModule *module) : _module(module) {}
    ~Library() { g_module_close(_module); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    [[nodiscard]] bool resolve()
    {
        return symbol("opus_decoder_create", create) && symbol("opus_decode", decode) && symbol("opus_decoder_destroy", destroy);
    }

    Create create = nullptr;
    Decode decode = nullptr;
    Destroy destroy = nullptr;

private:
    template <typename Function>
    bool symbol(const char *name, Function &function)
    {
        gpointer address = nullptr;
        // A symbol can be found and still have a null address, which counts as missing.
        if (!g_module_symbol(_module, name, &address) || !address) {
            return false;
        }
        function = reinterpret_cast<Function>(address);
        return true;
    }

    GModule *const _module;
};

std::shared_ptr<const OpusDecoder::Library> OpusDecoder::loadLibrary()
{
    GModule *module = g_module_open(hostAudioElements().opusLibrary.constData(), G_MODULE_BIND_LOCAL);
    if (!module) {
        return nullptr;
    }
    auto library = std::make_shared<Library>(module);
    // If a function is missing, the last reference goes here and the module is closed again.
    return library->resolve() ? library : nullptr;
}

std::unique_ptr<OpusDecoder> OpusDecoder::create(const std::shared_ptr<const Library> &library, int channels)
{
    if (!library || channels < 1 || channels > kMaxChannels) {
        return nullptr;
    }
    int error = 0;
    void *state = library->create(kRate, channels, &error);
    // Zero is libopus's success code; a state that came with an error is still destroyed.
    if (!state || error != 0) {
        if (state) {
            library->destroy(state);
        }
        return nullptr;
    }
    return std::make_unique<OpusDecoder>(library, state, channels);
}

// For example, 0xFC & 0x04 is 4, so stereo; 0x78 & 0x04 is 0, so mono.
int OpusDecoder::channelsOf(std::span<const uint8_t> packet)
{
    // The table of contents byte: its third bit is set for a stereo packet.
    return packet.empty() ? 0 : (packet[0] & 0x04) != 0 ? 2 : 1;
}

OpusDecoder::OpusDecoder(std::shared_ptr<const Library> library, void *state, int channels)
    : _library(std::move(library)), _state(state), _channels(channels)
{
}

OpusDecoder::~OpusDecoder()
{
    // Runs before the members are released, so the module is still loaded for this call.
    _library->destroy(_state);
}

// For a normal packet `frames` is ignored and the room given is kMaxFrames, 48000 * 120 / 1000 =
// 5760 per channel. For concealment or `fec` it must be the length of the lost sound, such as 960
// for 20 ms.
int OpusDecoder::decode(std::span<const uint8_t> packet, int16_t *pcm, int frames, bool fec)
{
    return _library->decode(_state, packet.empty() ? nullptr : packet.data(), static_cast<int32_t>(packet.size()), pcm,
                            packet.empty() || fec ? frames : kMaxFrames, fec ? 1 : 0);
}

} // namespace webrtc::gst
