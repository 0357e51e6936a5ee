#pragma once

// Real audio files for the music tests: tones of known length that
// tests/fixtures/music/generate_tones.sh writes (sox, else ffmpeg) once per test process.

#include "support/test_paths.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace music_test {

inline const QString kToneA = QStringLiteral("tone-a-3s.ogg"); // 3.000 s
inline const QString kToneB = QStringLiteral("tone-b-2s.mp3"); // 2.000 s
inline const QString kToneC = QStringLiteral("tone-c-4s.wav"); // 4.000 s
inline const QString kToneD = QStringLiteral("tone-d-30s.ogg"); // 30.000 s
inline const QString kLong = QStringLiteral("long-601s.mp3"); // over the 600 s limit
inline const QString kEndless = QStringLiteral("endless.webm"); // 3 s of sound declaring 1e300 s

// The folder of the generated files; empty when the generator failed.
inline QString toneFolder()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        QProcess generator;
        generator.start(QStringLiteral("/bin/sh"),
                        {QDir(vantrel::test::sourceDir()).filePath(QStringLiteral("tests/fixtures/music/generate_tones.sh")),
                         folder.path()});
        return generator.waitForFinished(60000) && generator.exitStatus() == QProcess::NormalExit &&
               generator.exitCode() == 0;
    }();
    return made ? folder.path() : QString();
}

inline QString tone(const QString &name)
{
    return QDir(toneFolder()).filePath(name);
}

} // namespace music_test
