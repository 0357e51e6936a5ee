// The duration readers over real files of sox and ffmpeg and broken copies of them, as
// audio_files/table.json (made by audio_files/make_audio_files.py) says each must read; and the
// picker over the same files, with the file over 10 MiB made sparse here.

#include "core/network/api_failure.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_picker.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/json_text.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString audioDir()
{
    return QDir(vantrel::test::sourceDir()).filePath(QStringLiteral("tests/features/voice_bubbles/audio_files"));
}

Json table()
{
    QFile file(QDir(audioDir()).filePath(QStringLiteral("table.json")));
    if (!file.open(QIODevice::ReadOnly))
        return Json::array();
    return vantrel::test::parseJsonText(file.readAll().toStdString());
}

QString text(const Json &row, const char *key)
{
    return row.contains(key) ? QString::fromStdString(row.at(key).get<std::string>()) : QString();
}

TEST(VoiceBubbleAudioFiles, EveryFileOfTheTableReadsAsItSays)
{
    const Json rows = table();
    ASSERT_GE(rows.size(), 15u);
    for (const Json &row : rows) {
        if (row.contains("sparseSize"))
            continue;
        const QString name = text(row, "file");
        SCOPED_TRACE(name.toStdString());
        QFile file(QDir(audioDir()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const bool captureOnly = row.value("captureOnly", false);
        try {
            const std::optional<std::int64_t> duration =
                encodedVoiceBubbleDurationMs(bytes, text(row, "mimeType"), captureOnly);
            ASSERT_TRUE(duration);
            EXPECT_FALSE(row.contains("code")) << "read " << *duration << " ms";
            if (row.contains("durationMs")) {
                EXPECT_EQ(*duration, row.at("durationMs").get<std::int64_t>());
            }
            if (row.contains("durationMsAtLeast")) {
                EXPECT_GE(*duration, row.at("durationMsAtLeast").get<std::int64_t>());
                EXPECT_LE(*duration, row.at("durationMsAtMost").get<std::int64_t>());
            }
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.code(), text(row, "code"));
        }
    }
}

TEST(VoiceBubbleAudioFiles, OtherTypesHaveNoReaderAndRandomBytesNeverReadOutside)
{
    EXPECT_EQ(encodedVoiceBubbleDurationMs(QByteArray("OggS...."), QStringLiteral("audio/ogg")), std::nullopt);
    // Every prefix of a real file is refused cleanly, never read past its end.
    QFile file(QDir(audioDir()).filePath(QStringLiteral("m4a_5s.m4a")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (qsizetype cut = 0; cut < bytes.size(); cut += 97) {
        EXPECT_THROW((void)encodedVoiceBubbleDurationMs(QByteArrayView(bytes).first(cut), QStringLiteral("audio/mp4")),
                     ApiFailure);
    }
}

struct Picked {
    VoiceBubbleAudioFileDraftPtr draft;
    std::optional<ApiFailure> failure;
};

Picked pick(const QString &path, const QString &name)
{
    VoiceBubbleAudioPicker picker([path, name]() -> QCoro::Task<std::optional<VoiceBubbleAudioPicker::ChosenFile>> {
        co_return VoiceBubbleAudioPicker::ChosenFile{name, path, QFileInfo(path).size()};
    });
    Picked picked;
    try {
        picked.draft = vantrel::test::awaitResult(picker.pickAudioFile());
    } catch (const ApiFailure &failure) {
        picked.failure = failure;
    }
    return picked;
}

TEST(VoiceBubbleAudioPicker, MeasuresThePickedFileAndRefusesWhatCannotBePublished)
{
    const Picked wav = pick(QDir(audioDir()).filePath(QStringLiteral("wav_3s.wav")), QStringLiteral("早安.WAV"));
    ASSERT_TRUE(wav.draft);
    EXPECT_EQ(wav.draft->durationMs, 3000);
    EXPECT_EQ(wav.draft->mimeType, "audio/wav");
    EXPECT_EQ(wav.draft->sizeBytes, 48044);
    EXPECT_TRUE(wav.draft->uploadSource);

    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("over_10_mib.wav"));
    for (const Json &row : table()) {
        if (!row.contains("sparseSize"))
            continue;
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(row.at("sparseSize").get<qint64>()));
        file.close();
        const Picked refused = pick(big, text(row, "file"));
        ASSERT_TRUE(refused.failure);
        EXPECT_EQ(refused.failure->code(), text(row, "pickCode"));
        EXPECT_EQ(refused.failure->message(), text(row, "pickMessage"));
    }

    const struct {
        const char *file;
        const char *name;
        const char *code;
    } refusals[] = {
        {"zero_length.wav", "zero_length.wav", "VOICE_BUBBLE_AUDIO_BYTES_MISSING"},
        {"wav_3s.wav", "note.flac", "VOICE_BUBBLE_AUDIO_TYPE_UNSUPPORTED"},
        {"wav_3s.wav", "note.mp3", "VOICE_BUBBLE_AUDIO_DURATION_UNAVAILABLE"},
        {"wav_truncated.wav", "wav_truncated.wav", "VOICE_BUBBLE_AUDIO_METADATA_INVALID"},
    };
    for (const auto &row : refusals) {
        SCOPED_TRACE(row.name);
        const Picked refused = pick(QDir(audioDir()).filePath(QString::fromLatin1(row.file)), QString::fromUtf8(row.name));
        ASSERT_TRUE(refused.failure);
        EXPECT_EQ(refused.failure->code(), QString::fromLatin1(row.code));
    }
}

TEST(VoiceBubbleAudioFiles, SecondsFieldTakesWholeSecondsFromThreeToFifteen)
{
    const std::pair<const char *, std::optional<std::int64_t>> rows[] = {
        {"8", 8000}, {" 3 ", 3000}, {"15", 15000}, {"2", std::nullopt}, {"16", std::nullopt},
        {"3.5", std::nullopt}, {"", std::nullopt}, {"八", std::nullopt}, {"+4", 4000},
    };
    for (const auto &[input, expected] : rows)
        EXPECT_EQ(voiceBubbleDurationMsFromSecondsText(QString::fromUtf8(input)), expected) << input;
}

} // namespace
