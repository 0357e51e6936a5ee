#pragma once

#include "support/tone_meter.h"

#include <QList>

#include <algorithm>

namespace vantrel::test {

// One tone heard at a listener's output, in frames of 20 ms: what a person hears of a call.
constexpr int kVoiceFrameMs = 20;

// The tone's level in each whole 20 ms frame of `samples` (16-bit at `rate`).
inline QList<double> frameLevels(const QList<qint16> &samples, int rate, double frequency)
{
    const qsizetype size = qsizetype(rate) * kVoiceFrameMs / 1000;
    QList<double> levels;
    for (qsizetype start = 0; start + size <= samples.size(); start += size)
        levels.append(toneLevel(samples.mid(start, size), rate, frequency));
    return levels;
}

inline double medianOf(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct VoiceFigures {
    // The share of frames in which the tone is present.
    double present = 0;
    int longestSilenceMs = 0;
    // From `healFrame` to the first of 5 frames in a row with the tone (-1: never; 0: no healing).
    int backAfterHealMs = 0;
};

// A frame holds the tone when its level reaches `threshold`.
inline VoiceFigures voiceFigures(const QList<double> &levels, double threshold, int healFrame = -1)
{
    VoiceFigures figures;
    int present = 0;
    int silence = 0;
    int longest = 0;
    for (const double level : levels) {
        if (level >= threshold) {
            ++present;
            silence = 0;
        } else {
            longest = std::max(longest, ++silence);
        }
    }
    figures.present = levels.isEmpty() ? 0 : double(present) / double(levels.size());
    figures.longestSilenceMs = longest * kVoiceFrameMs;
    if (healFrame >= 0) {
        figures.backAfterHealMs = -1;
        int run = 0;
        for (qsizetype frame = std::max(0, healFrame); frame < levels.size(); ++frame) {
            run = levels[frame] >= threshold ? run + 1 : 0;
            if (run == 5) {
                figures.backAfterHealMs = int(frame - 4 - healFrame) * kVoiceFrameMs;
                break;
            }
        }
    }
    return figures;
}

} // namespace vantrel::test
