/*
 * Maps file names to MIME types, measures WAV and MP4 audio from container headers without
 * decoding a sample, and shortens WAV recordings. encodedVoiceBubbleDurationMs wraps the bytes in
 * a Bytes view and hands it to wavDuration or Mp4Walk, and both finish in rangedDuration, which
 * applies the length limits. These readers throw on bad input, while voiceBubbleWavCutAfter
 * returns such input unchanged. The integer readers in Bytes do not check offsets, so a walk has
 * to prove that a field lies inside the data before it reads it.
 */
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"

#include "features/voice_bubbles/domain/voice_bubble_failures.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A chunk can be as small as its 8-byte header, so without a cap a 10 MiB file could make the walk
// visit over a million of them.
constexpr int kMaxWavChunks = 128;
constexpr int kMaxMp4Boxes = 256;
constexpr std::uint64_t kMaxMp4Duration = 9007199254740991ULL; // 2^53 - 1

// Being noreturn, this can end a function that returns a value, as in only(), and the code after a
// check may rely on the check having held.
[[noreturn]] void malformed()
{
    throw voiceBubbleFailure(VoiceBubbleFailure::metadataInvalid);
}

// Length in units over units per second, in milliseconds. Both fit in 64 bits when multiplied by
// 15000: lengths are at most 2^53 - 1 (times 1000) and rates at most 2^32 - 1.
std::int64_t rangedDuration(std::uint64_t length, std::uint64_t unitsPerSecond, bool captureOnly)
{
    // The limits are compared as products, before the division drops the fraction: 1,440,048 bytes
    // at 96,000 bytes per second last 15,000.5 ms and are refused, though the quotient would be
    // 15,000.
    const std::uint64_t scaled = length * 1000U;
    if (!captureOnly && scaled < unitsPerSecond * kVoiceBubbleMinDurationMs)
        throw voiceBubbleFailure(VoiceBubbleFailure::durationInvalid);
    if (scaled > unitsPerSecond * kVoiceBubbleMaxDurationMs)
        throw voiceBubbleFailure(VoiceBubbleFailure::durationInvalid);
    // unitsPerSecond must not be zero. The WAV checks force a positive byte rate, and
    // soundDuration refuses a zero timescale.
    return static_cast<std::int64_t>(scaled / unitsPerSecond);
}

// Borrows the caller's bytes without copying them, so they must outlive the view. Only tagIs
// checks its range; for the other readers the caller must already know that offset plus width is
// within size().
class Bytes final {
public:
    explicit Bytes(QByteArrayView bytes) : _bytes(bytes) {}

    [[nodiscard]] std::uint64_t size() const { return static_cast<std::uint64_t>(_bytes.size()); }
    // The four bytes at `offset` as characters, compared exactly.
    [[nodiscard]] bool tagIs(std::uint64_t offset, const char (&tag)[5]) const
    {
        return offset + 4 <= size() && std::memcmp(_bytes.data() + offset, tag, 4) == 0;
    }
    [[nodiscard]] std::array<char, 4> tag(std::uint64_t offset) const
    {
        std::array<char, 4> value{};
        std::memcpy(value.data(), _bytes.data() + offset, 4);
        return value;
    }
    // Goes from the last byte, the most significant, to the first: 44 AC 00 00 gives 0xAC44, which
    // is 44,100.
    [[nodiscard]] std::uint64_t littleEndian(std::uint64_t offset, int width) const
    {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | byte(offset + i);
        return value;
    }
    [[nodiscard]] std::uint64_t bigEndian(std::uint64_t offset, int width) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | byte(offset + i);
        return value;
    }

private:
    [[nodiscard]] std::uint64_t byte(std::uint64_t offset) const
    {
        // char may be signed. Without the cast a byte such as 0xAC would widen with its upper bits
        // set and spoil the bytes already shifted in.
        return static_cast<unsigned char>(_bytes[static_cast<qsizetype>(offset)]);
    }

    QByteArrayView _bytes;
};

// Walks the whole chunk list, skipping unknown chunks, and divides the data size by the byte rate.
// Format and data may come in either order, so they are only combined after the loop.
std::int64_t wavDuration(const Bytes &bytes, bool captureOnly)
{
    const std::uint64_t length = bytes.size();
    if (length < 44 || !bytes.tagIs(0, "RIFF") || !bytes.tagIs(8, "WAVE"))
        malformed();
    // The RIFF size leaves out its own first 8 bytes, so a 44-byte file must state 36.
    if (bytes.littleEndian(4, 4) + 8 != length)
        malformed(); // truncated, or trailing bytes
    std::optional<std::uint64_t> byteRate;
    std::uint64_t blockAlign = 0;
    std::optional<std::uint64_t> dataSize;
    int chunks = 0;
    for (std::uint64_t offset = 12; offset < length;) {
        if (++chunks > kMaxWavChunks || offset + 8 > length)
            malformed();
        const std::uint64_t size = bytes.littleEndian(offset + 4, 4);
        const std::uint64_t data = offset + 8;
        if (data + size > length)
            malformed();
        if (bytes.tagIs(offset, "fmt ")) {
            // A second format chunk is refused, and 16 bytes are needed because the fields below
            // reach up to data + 15.
            if (byteRate || size < 16)
                malformed();
            const std::uint64_t format = bytes.littleEndian(data, 2);
            const std::uint64_t channels = bytes.littleEndian(data + 2, 2);
            const std::uint64_t sampleRate = bytes.littleEndian(data + 4, 4);
            const std::uint64_t rate = bytes.littleEndian(data + 8, 4);
            const std::uint64_t align = bytes.littleEndian(data + 12, 2);
            const std::uint64_t bits = bytes.littleEndian(data + 14, 2);
            const bool knownBits = bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
            const bool pcm = format == 1 || (format == 3 && (bits == 32 || bits == 64));
            // The length rests on the stated byte rate, so that rate must agree with the other
            // fields: 48,000 Hz, mono, 16 bits requires an align of 2 and a rate of 96,000.
            if (!pcm || !knownBits || channels < 1 || channels > 8 || sampleRate < 8000 || sampleRate > 192000
                || align != channels * (bits / 8) || rate != sampleRate * align) {
                malformed();
            }
            byteRate = rate;
            blockAlign = align;
        } else if (bytes.tagIs(offset, "data")) {
            if (dataSize)
                malformed();
            dataSize = size;
        }
        // Chunks start at even offsets, and the pad byte is not part of the stated size: a 5-byte
        // chunk takes up 6.
        offset = data + size + (size % 2);
        if (offset > length)
            malformed(); // an odd chunk without its pad byte
    }
    // Empty data must be refused here, because with captureOnly rangedDuration would accept it as
    // 0 ms. A partial frame at the end is refused too.
    if (!byteRate || !dataSize || *dataSize == 0 || *dataSize % blockAlign != 0)
        malformed();
    return rangedDuration(*dataSize, *byteRate, captureOnly);
}

void writeLittleEndian32(QByteArray &bytes, qsizetype offset, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// payload and end are offsets from the start of the whole file, not of the parent box, and end is
// exclusive. This lets list() descend into a box without translating positions.
struct Box {
    std::array<char, 4> type;
    std::uint64_t payload;
    std::uint64_t end;

    [[nodiscard]] bool is(const char (&tag)[5]) const { return std::memcmp(type.data(), tag, 4) == 0; }
    [[nodiscard]] std::uint64_t payloadSize() const { return end - payload; }
};

// Follows moov, trak and mdia down to the one sound track. An object serves one walk, since its
// box count is not reset, and the Bytes it refers to must outlive it.
class Mp4Walk final {
public:
    Mp4Walk(const Bytes &bytes, bool captureOnly) : _bytes(bytes), _captureOnly(captureOnly) {}

    std::int64_t duration()
    {
        const QList<Box> top = list(0, _bytes.size());
        if (count(top, "ftyp") < 1 || count(top, "mdat") < 1 || count(top, "moov") != 1)
            malformed();
        std::optional<std::int64_t> found;
        // Visits every track even after a match, so that a second sound track is noticed. Tracks
        // with other handlers are ignored.
        for (const Box &trak : list(only(top, "moov")))
            if (trak.is("trak"))
                for (const Box &mdia : list(trak))
                    if (mdia.is("mdia"))
                        if (const auto duration = soundDuration(list(mdia))) {
                            if (found)
                                malformed(); // a second sound track
                            found = duration;
                        }
        if (!found)
            malformed();
        return *found;
    }

private:
    QList<Box> list(const Box &container) { return list(container.payload, container.end); }

    // Lists the sibling boxes between two offsets without descending. They must fill the range
    // exactly, and the box limit is shared by all levels of the walk.
    QList<Box> list(std::uint64_t position, std::uint64_t end)
    {
        QList<Box> boxes;
        while (position < end) {
            if (++_boxes > kMaxMp4Boxes || end - position < 8)
                malformed();
            // The size includes the header: 24 at position 100 gives a payload from 108 to 124. A
            // size of 1 means that a 64-bit size follows the type, and 0 that the box runs to the
            // end of its container.
            std::uint64_t size = _bytes.bigEndian(position, 4);
            std::uint64_t header = 8;
            if (size == 1) {
                if (end - position < 16)
                    malformed();
                size = _bytes.bigEndian(position + 8, 8);
                header = 16;
                if (size >> 63)
                    malformed(); // negative as a signed size
            } else if (size == 0) {
                size = end - position;
            }
            // A size below the header would stall the loop or yield a negative payload. Comparing
            // with the remaining length avoids adding an unchecked size to position.
            if (size < header || size > end - position)
                malformed();
            boxes.append(Box{_bytes.tag(position + 4), position + header, position + size});
            position += size;
        }
        return boxes;
    }

    static int count(const QList<Box> &boxes, const char (&tag)[5])
    {
        return static_cast<int>(std::count_if(boxes.begin(), boxes.end(), [&tag](const Box &box) { return box.is(tag); }));
    }

    // The reference points into the given list and is valid only as long as that list. The first
    // match is returned, so callers check the count beforehand.
    static const Box &only(const QList<Box> &boxes, const char (&tag)[5])
    {
        for (const Box &box : boxes)
            if (box.is(tag))
                return box;
        malformed();
    }

    // The media's length when its handler is "soun"; none for any other handler.
    std::optional<std::int64_t> soundDuration(const QList<Box> &children)
    {
        if (count(children, "hdlr") != 1)
            malformed();
        const Box &handler = only(children, "hdlr");
        if (handler.payloadSize() < 12)
            malformed();
        // Decided before mdhd is looked at, so a flawed media header in a track of another kind
        // does not reject the file.
        if (!_bytes.tagIs(handler.payload + 8, "soun"))
            return std::nullopt;
        if (count(children, "mdhd") != 1)
            malformed();
        const Box &header = only(children, "mdhd");
        if (header.payloadSize() < 1)
            malformed();
        const std::uint64_t version = _bytes.bigEndian(header.payload, 1);
        std::uint64_t timescale = 0;
        std::uint64_t duration = 0;
        // Version 0 stores two 4-byte times after the version and flags, which puts the timescale
        // at 12. Version 1 has 8-byte times, which moves it to 20 and widens the duration to 8
        // bytes. A duration of 220,500 at timescale 44,100 gives 5,000 ms.
        if (version == 0 && header.payloadSize() >= 24) {
            timescale = _bytes.bigEndian(header.payload + 12, 4);
            duration = _bytes.bigEndian(header.payload + 16, 4);
            // All ones marks an unknown duration. In version 1 the upper bound excludes that value
            // as well.
            if (duration == 0 || duration == 0xFFFFFFFFULL)
                malformed();
        } else if (version == 1 && header.payloadSize() >= 36) {
            timescale = _bytes.bigEndian(header.payload + 20, 4);
            duration = _bytes.bigEndian(header.payload + 24, 8);
            if (duration < 1 || duration > kMaxMp4Duration)
                malformed();
        } else {
            malformed();
        }
        if (timescale == 0)
            malformed();
        return rangedDuration(duration, timescale, _captureOnly);
    }

    const Bytes &_bytes;
    bool _captureOnly;
    int _boxes = 0; // every box listed in this walk
};

} // namespace

std::optional<QString> voiceBubbleMimeTypeForFileName(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Only the part after the last dot counts, so "take.final.WAV" gives wav. A name without a dot
    // is itself taken as the extension.
    const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
    static const std::pair<const char16_t *, const char16_t *> types[] = {
        {u"webm", u"audio/webm"}, {u"ogg", u"audio/ogg"}, {u"oga", u"audio/ogg"}, {u"mp3", u"audio/mpeg"},
        {u"m4a", u"audio/mp4"},   {u"mp4", u"audio/mp4"}, {u"wav", u"audio/wav"},
    };
    for (const auto &[name, mime] : types)
        if (extension == QStringView(name))
            return QString::fromUtf16(mime);
    return std::nullopt;
}

std::optional<std::int64_t> voiceBubbleDurationMsFromSecondsText(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QStringView digits = trimmed.startsWith(u'+') || trimmed.startsWith(u'-') ? QStringView(trimmed).mid(1)
                                                                                     : QStringView(trimmed);
    // At most nine digits keep both the parsed number and its product with 1000 far inside 64
    // bits. A minus sign passes this check, but the minimum below then refuses the value.
    if (digits.isEmpty() || digits.size() > 9
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    const std::int64_t seconds = trimmed.toLongLong();
    const std::int64_t ms = seconds * 1000;
    if (ms < kVoiceBubbleMinDurationMs || ms > kVoiceBubbleMaxDurationMs)
        return std::nullopt;
    return ms;
}

std::optional<std::int64_t> encodedVoiceBubbleDurationMs(QByteArrayView bytes, const QString &mimeType, bool captureOnly)
{
    const Bytes view(bytes);
    // The MIME type alone picks the parser; MP4 bytes labelled audio/wav fail as malformed.
    if (mimeType == u"audio/wav")
        return wavDuration(view, captureOnly);
    if (mimeType == u"audio/mp4")
        return Mp4Walk(view, captureOnly).duration();
    return std::nullopt;
}

QByteArray voiceBubbleWavCutAfter(QByteArray bytes, std::int64_t ms)
{
    const Bytes view(bytes);
    const std::uint64_t length = view.size();
    if (ms < 0 || length < 44 || !view.tagIs(0, "RIFF") || !view.tagIs(8, "WAVE") || view.littleEndian(4, 4) + 8 != length)
        return bytes;
    std::uint64_t byteRate = 0;
    std::uint64_t blockAlign = 0;
    int chunks = 0;
    for (std::uint64_t offset = 12; offset + 8 <= length && ++chunks <= kMaxWavChunks;) {
        const std::uint64_t size = view.littleEndian(offset + 4, 4);
        const std::uint64_t data = offset + 8;
        if (data + size > length)
            return bytes;
        if (view.tagIs(offset, "fmt ") && size >= 16) {
            byteRate = view.littleEndian(data + 8, 4);
            blockAlign = view.littleEndian(data + 12, 2);
        } else if (view.tagIs(offset, "data")) {
            if (byteRate == 0 || blockAlign == 0 || data + size + (size % 2) != length)
                return bytes; // a format the chunk walk cannot cut safely: the duration reader judges it
            // Multiplying first keeps the precision, and the last two steps round down to a whole
            // frame. At 176,400 bytes per second with 4-byte frames, 3,003 ms gives 529,729 bytes,
            // cut to 529,728.
            const std::uint64_t wanted = static_cast<std::uint64_t>(ms) * byteRate / 1000U / blockAlign * blockAlign;
            if (wanted >= size)
                return bytes;
            // An odd length needs a zeroed pad byte, which the RIFF size counts and the data size
            // does not. With 8-bit mono at 11,025 Hz, 3,000 ms is 33,075 bytes, stored as 33,076;
            // with data at 44 the RIFF size becomes 33,112.
            const std::uint64_t padded = wanted + (wanted % 2);
            // From here on view must not be read: changing bytes may move them to a new buffer
            // that the view does not follow.
            bytes.truncate(static_cast<qsizetype>(data + padded));
            if (padded != wanted)
                bytes[static_cast<qsizetype>(data + wanted)] = 0;
            writeLittleEndian32(bytes, static_cast<qsizetype>(offset + 4), wanted);
            writeLittleEndian32(bytes, 4, data + padded - 8);
            return bytes;
        }
        offset = data + size + (size % 2);
    }
    return bytes;
}
