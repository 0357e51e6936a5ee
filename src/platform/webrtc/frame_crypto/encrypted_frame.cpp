/*
 * Seals and opens one encoded media frame at a time, leaving a few leading bytes readable without
 * a key. VP8 and Opus take the prefixed path, with one clear prefix and one sealed body; H.264 is
 * split into NAL units whose picture payloads are joined, sealed once and spread over the same
 * units again. Both paths end the sealed bytes with tag, IV and key index, and both open through
 * openSealed, which reads that index before it asks for a key. The clear bytes of the prefix or of
 * the picture units are authenticated with the body, so a change to them makes opening fail.
 */
#include "platform/webrtc/frame_crypto/encrypted_frame.h"

#include <algorithm>

namespace webrtc::frame_crypto {

namespace {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

// The uncompressed start of a VP8 key frame: 3 bytes of frame tag, 3 of start code and 4 of width
// and height. An inter frame has the 3-byte tag alone.
constexpr size_t kVp8KeyFrameClearBytes = 10;
constexpr size_t kVp8InterFrameClearBytes = 3;
constexpr size_t kVp8GuardBytes = 4;
constexpr size_t kPictureClearBytes = 2;
// Closes each sealed picture unit with a byte that is not zero. The trailer ends in the key index,
// which may be 0, and splitAccessUnit strips trailing zeros, so without this byte the trailer
// could lose its end.
constexpr uint8_t kPictureTerminator = 0x80;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
// 16 bytes of tag, 12 of IV and 1 of key index: 29 bytes.
constexpr size_t kSealOverhead = kFrameTagBytes + kFrameTrailerBytes;

void append(Bytes &out, View bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendTrailer(Bytes &out, const FrameIv &iv, uint8_t keyIndex)
{
    append(out, iv);
    out.push_back(keyIndex);
}

// Opens ciphertext, tag and trailer (IV, key index) into `plain`, which has room for the
// ciphertext; the result's bytes stay empty.
OpenedFrame openSealed(FrameCipher &cipher, View aad, View sealed, const FrameKeyLookup &keyFor, uint8_t *plain)
{
    // Both callers have checked that at least kSealOverhead bytes are present; with fewer, this
    // read or the subtraction below would leave the buffer.
    const uint8_t keyIndex = sealed.back();
    const FrameKey *key = keyFor(keyIndex);
    if (!key) {
        return {FrameOpenStatus::missingKey, {}, keyIndex};
    }
    FrameIv iv{};
    std::copy_n(sealed.end() - kFrameTrailerBytes, iv.size(), iv.begin());
    const View ciphertext = sealed.first(sealed.size() - kSealOverhead);
    // The tag directly follows the ciphertext. On failure `plain` may already hold decrypted but
    // unauthenticated bytes, so both callers then return a result without bytes.
    if (!cipher.open(*key, iv, aad, ciphertext, sealed.data() + ciphertext.size(), plain)) {
        return {FrameOpenStatus::authenticationFailed, {}, keyIndex};
    }
    return {FrameOpenStatus::opened, {}, keyIndex};
}

// ---- frames with a clear prefix (VP8, Opus) ----

size_t prefixClearBytes(FrameCodec codec, uint8_t first)
{
    // The lowest bit of a VP8 frame's first byte is 0 for a key frame. That byte stays clear
    // itself, so sealer and opener arrive at the same length.
    if (codec == FrameCodec::vp8) {
        return (first & 0x01) == 0 ? kVp8KeyFrameClearBytes : kVp8InterFrameClearBytes;
    }
    return 1;
}

size_t prefixGuardBytes(FrameCodec codec)
{
    return codec == FrameCodec::vp8 ? kVp8GuardBytes : 0;
}

SealedFrame sealPrefixed(FrameCipher &cipher, FrameCodec codec, View frame, const FrameKey &key, uint8_t keyIndex,
                         const FrameIv &iv)
{
    // A frame shorter than its clear part leaves an empty plaintext and is only authenticated. A
    // 2-byte VP8 inter frame becomes 2 + 4 guard + 0 + 29 = 35 bytes, and openPrefixed finds the 2
    // again as min(3, 35 - 4 - 29).
    const View clear = frame.first(std::min(frame.size(), prefixClearBytes(codec, frame[0])));
    const View plain = frame.subspan(clear.size());
    SealedFrame sealed{FrameSealStatus::sealed, {}};
    Bytes &out = sealed.bytes;
    out.reserve(frame.size() + prefixGuardBytes(codec) + kSealOverhead);
    append(out, clear);
    out.resize(out.size() + prefixGuardBytes(codec), 0);
    const size_t body = out.size();
    out.resize(body + plain.size() + kFrameTagBytes);
    // The guard bytes are not part of the authenticated data; openPrefixed checks that they are
    // zero instead.
    if (!cipher.seal(key, iv, clear, plain, out.data() + body, out.data() + body + plain.size())) {
        return {FrameSealStatus::cipherFailed, {}};
    }
    appendTrailer(out, iv, keyIndex);
    return sealed;
}

OpenedFrame openPrefixed(FrameCipher &cipher, FrameCodec codec, View frame, const FrameKeyLookup &keyFor)
{
    const size_t guard = prefixGuardBytes(codec);
    // At least one clear byte, the guard and the overhead: 34 bytes for VP8, 30 for Opus. This
    // also keeps the subtraction for the clear length from wrapping around.
    if (frame.size() < 1 + guard + kSealOverhead) {
        return {FrameOpenStatus::malformed, {}, 0};
    }
    // A frame shorter than its clear part was sealed whole as the clear part.
    const size_t clearLength = std::min(prefixClearBytes(codec, frame[0]), frame.size() - guard - kSealOverhead);
    const View clear = frame.first(clearLength);
    const View guardBytes = frame.subspan(clearLength, guard);
    if (std::any_of(guardBytes.begin(), guardBytes.end(), [](uint8_t byte) { return byte != 0; })) {
        return {FrameOpenStatus::malformed, {}, 0};
    }
    const View sealed = frame.subspan(clearLength + guard);
    Bytes bytes(clear.size() + sealed.size() - kSealOverhead);
    std::copy(clear.begin(), clear.end(), bytes.begin());
    OpenedFrame opened = openSealed(cipher, clear, sealed, keyFor, bytes.data() + clear.size());
    // The buffer is handed over only once the tag has matched.
    if (opened.status == FrameOpenStatus::opened) {
        opened.bytes = std::move(bytes);
    }
    return opened;
}

// ---- H.264 access units ----

struct NalUnit {
    // Points into the frame given to splitAccessUnit, which must outlive the unit. Never empty, as
    // empty units are dropped there, so reading bytes[0] needs no check.
    View bytes;
    // A slice whose bytes go past its clear part. One shorter than that (its header alone) holds
    // nothing to seal and travels as it is: the receiver takes the first kPictureClearBytes of a
    // sealed unit as its clear part, so a one-byte unit sealed behind one clear byte would never
    // open.
    [[nodiscard]] bool isPicture() const
    {
        // The low five bits of the header are the NAL unit type: 1 to 5 are slices and slice
        // partitions, 20 and 21 slice extensions. Parameter sets, SEI and the like stay readable.
        const uint8_t type = bytes[0] & 0x1f;
        return ((type >= 1 && type <= 5) || type == 20 || type == 21) && bytes.size() >= kPictureClearBytes;
    }
    [[nodiscard]] View clear() const { return bytes.first(std::min(bytes.size(), kPictureClearBytes)); }
    [[nodiscard]] View rest() const { return bytes.subspan(clear().size()); }
};

// The NAL units between start codes; trailing zeros belong to the next start code. None when the
// text does not begin with a start code.
std::optional<std::vector<NalUnit>> splitAccessUnit(View frame)
{
    // Holds the offset of the first byte behind each start code.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    if (starts.empty()) {
        return std::nullopt;
    }
    // Only zeros may stand before the first 00 00 01. With 00 00 00 01, starts.front() is 4 and
    // just byte 0 is checked; with the three-byte form there is nothing to check.
    for (size_t i = 0; i + 3 < starts.front(); ++i) {
        if (frame[i] != 0) {
            return std::nullopt; // bytes before the first start code
        }
    }
    std::vector<NalUnit> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Steps back over the next start code's three bytes; the loop below then drops the extra
        // zero of a four-byte code along with any padding.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : frame.size();
        while (end > starts[k] && frame[end - 1] == 0) {
            --end;
        }
        if (end > starts[k]) {
            units.push_back({frame.subspan(starts[k], end - starts[k])});
        }
    }
    return units;
}

// Length of the zero run at the very end. It seeds the escaping, because a run may begin in the
// clear bytes and go on into the sealed ones.
int trailingZeros(View bytes)
{
    int zeros = 0;
    for (const uint8_t byte : bytes) {
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return zeros;
}

// H.264 emulation prevention: after two zeros, a byte of 0 to 3 gets a 3 put before it, so
// ciphertext cannot look like a start code. 00 00 01 becomes 00 00 03 01, and four zeros become 00
// 00 03 00 00.
void appendEscaped(Bytes &out, View body, int zeros)
{
    for (const uint8_t byte : body) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

// Reverses appendEscaped and must start from the same `zeros`. Two zeros followed by 0, 1 or 2
// cannot come out of the escaping, so such input is refused.
bool appendUnescaped(Bytes &out, View escaped, int zeros)
{
    for (const uint8_t byte : escaped) {
        if (zeros >= 2) {
            if (byte == 3) {
                zeros = 0;
                continue;
            }
            if (byte <= 2) {
                return false;
            }
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return true;
}

SealedFrame sealAccessUnit(FrameCipher &cipher, View frame, const FrameKey &key, uint8_t keyIndex, const FrameIv &iv)
{
    const auto units = splitAccessUnit(frame);
    if (!units) {
        return {FrameSealStatus::malformed, {}};
    }
    // One IV and one tag cover the whole access unit: the clear parts of all pictures form the
    // authenticated data, the rests one plaintext. `lengths` remembers where to cut it.
    Bytes aad;
    Bytes plain;
    std::vector<size_t> lengths;
    for (const NalUnit &unit : *units) {
        if (unit.isPicture()) {
            append(aad, unit.clear());
            append(plain, unit.rest());
            lengths.push_back(unit.rest().size());
        }
    }
    // With no picture unit there is nothing to seal; the bytes go out unchanged and without a
    // trailer.
    if (lengths.empty()) {
        return {FrameSealStatus::sealed, Bytes(frame.begin(), frame.end())};
    }
    Bytes sealed(plain.size() + kFrameTagBytes);
    if (!cipher.seal(key, iv, aad, plain, sealed.data(), sealed.data() + plain.size())) {
        return {FrameSealStatus::cipherFailed, {}};
    }
    appendTrailer(sealed, iv, keyIndex);
    SealedFrame result{FrameSealStatus::sealed, {}};
    Bytes &out = result.bytes;
    // Per unit 4 bytes of start code and 1 of terminator, plus a guess of 1/64 for escapes. This
    // is only a reservation; more escapes make the vector grow.
    out.reserve(frame.size() + sealed.size() - plain.size() + units->size() * 5 + frame.size() / 64);
    size_t offset = 0;
    size_t picture = 0;
    for (const NalUnit &unit : *units) {
        // Each start code is written in its four-byte form, so a three-byte one does not survive
        // sealing and opening byte for byte.
        append(out, kStartCode);
        if (!unit.isPicture()) {
            append(out, unit.bytes);
            continue;
        }
        // The last picture also carries the tag and trailer. With rests of 100 and 50 bytes,
        // `sealed` has 179: the first picture takes 100, the last 179 - 100 = 79.
        const bool last = ++picture == lengths.size();
        const size_t length = last ? sealed.size() - offset : lengths[picture - 1];
        append(out, unit.clear());
        appendEscaped(out, View(sealed).subspan(offset, length), trailingZeros(unit.clear()));
        out.push_back(kPictureTerminator);
        offset += length;
    }
    return result;
}

OpenedFrame openAccessUnit(FrameCipher &cipher, View frame, const FrameKeyLookup &keyFor)
{
    const auto units = splitAccessUnit(frame);
    if (!units) {
        return {FrameOpenStatus::malformed, {}, 0};
    }
    Bytes aad;
    Bytes sealed;
    std::vector<size_t> lengths;
    for (const NalUnit &unit : *units) {
        if (!unit.isPicture()) {
            continue;
        }
        const View clear = unit.clear();
        const View rest = unit.rest();
        // sealAccessUnit ends each picture unit with the terminator, so a unit without it was cut
        // short or never sealed.
        if (rest.empty() || rest.back() != kPictureTerminator) {
            return {FrameOpenStatus::malformed, {}, 0};
        }
        const size_t before = sealed.size();
        if (!appendUnescaped(sealed, rest.first(rest.size() - 1), trailingZeros(clear))) {
            return {FrameOpenStatus::malformed, {}, 0};
        }
        append(aad, clear);
        lengths.push_back(sealed.size() - before);
    }
    if (lengths.empty()) {
        return {FrameOpenStatus::opened, Bytes(frame.begin(), frame.end()), 0};
    }
    // The overhead must lie wholly in the last picture, or its length would wrap around below. It
    // also guarantees openSealed enough bytes.
    if (lengths.back() < kSealOverhead) {
        return {FrameOpenStatus::malformed, {}, 0};
    }
    Bytes plain(sealed.size() - kSealOverhead);
    OpenedFrame opened = openSealed(cipher, aad, sealed, keyFor, plain.data());
    if (opened.status != FrameOpenStatus::opened) {
        return opened;
    }
    // Turns the last length back into that of its plaintext, 79 - 29 = 50 in the example above.
    lengths.back() -= kSealOverhead;
    Bytes &out = opened.bytes;
    out.reserve(frame.size());
    size_t offset = 0;
    size_t picture = 0;
    for (const NalUnit &unit : *units) {
        append(out, kStartCode);
        if (!unit.isPicture()) {
            append(out, unit.bytes);
            continue;
        }
        const size_t length = lengths[picture++];
        append(out, unit.clear());
        // Needs no escaping: the encoder's own emulation prevention bytes were sealed as part of
        // the plaintext.
        append(out, View(plain).subspan(offset, length));
        offset += length;
    }
    return opened;
}

} // namespace

SealedFrame sealFrame(FrameCipher &cipher, FrameCodec codec, std::span<const uint8_t> frame, const FrameKey &key,
                      uint8_t keyIndex, const FrameIv &iv)
{
    if (frame.empty()) {
        return {FrameSealStatus::malformed, {}};
    }
    if (frame.size() > kMaxMediaFrameBytes) {
        return {FrameSealStatus::tooLarge, {}};
    }
    SealedFrame sealed = codec == FrameCodec::h264 ? sealAccessUnit(cipher, frame, key, keyIndex, iv)
                                                   : sealPrefixed(cipher, codec, frame, key, keyIndex, iv);
    // Checked again because overhead and escapes can lift a frame that was within the limit above
    // it, and openFrame would refuse the result.
    if (sealed.status == FrameSealStatus::sealed && sealed.bytes.size() > kMaxMediaFrameBytes) {
        return {FrameSealStatus::tooLarge, {}};
    }
    return sealed;
}

OpenedFrame openFrame(FrameCipher &cipher, FrameCodec codec, std::span<const uint8_t> frame,
                      const FrameKeyLookup &keyFor)
{
    if (frame.size() > kMaxMediaFrameBytes) {
        return {FrameOpenStatus::tooLarge, {}, 0};
    }
    if (frame.empty()) {
        return {FrameOpenStatus::malformed, {}, 0};
    }
    return codec == FrameCodec::h264 ? openAccessUnit(cipher, frame, keyFor) : openPrefixed(cipher, codec, frame, keyFor);
}

bool isKeyFrame(FrameCodec codec, std::span<const uint8_t> frame)
{
    switch (codec) {
    case FrameCodec::vp8:
        return !frame.empty() && (frame[0] & 0x01) == 0;
    case FrameCodec::h264: {
        const auto units = splitAccessUnit(frame);
        // Type 5 is an IDR slice. Text that is not an access unit counts as no key frame.
        return units && std::any_of(units->begin(), units->end(), [](const NalUnit &unit) { return (unit.bytes[0] & 0x1f) == 5; });
    }
    case FrameCodec::opus:
        return true;
    }
    return false;
}

bool startsItsPicture(FrameCodec codec, std::span<const uint8_t> frame)
{
    if (codec != FrameCodec::h264) {
        return true;
    }
    const auto units = splitAccessUnit(frame);
    if (!units) {
        return true; // not an access unit: the cryptor refuses it as malformed
    }
    // Only the first picture unit decides, since later slices of the same picture rightly start at
    // a higher macroblock. Without a picture unit, as with parameter sets alone, the answer is
    // true.
    const auto first = std::find_if(units->begin(), units->end(), [](const NalUnit &unit) { return unit.isPicture(); });
    if (first == units->end() || first->bytes.size() < 2) {
        return true;
    }
    // first_mb_in_slice is the slice header's first field (Exp-Golomb): 0, the picture's first
    // slice, is the single bit 1.
    return (first->bytes[1] & 0x80) != 0;
}

} // namespace webrtc::frame_crypto
