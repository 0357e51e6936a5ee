// The avatar processor on a 4000 x 3000 JPEG photograph (about the largest that fits 5 MB at
// ordinary quality) against references in the same run that use Qt's own pipeline:
//   reference*  QImageReader with auto-transform, QImage::scaled / copy with smooth (bilinear)
//               transformation, and the same PNG encoder;
//   processor*  AvatarImageProcessor::prepareEditable (decode, orientation, 2048 px preview,
//               PNG) and processEditable (decode again, crop, 512 x 512, PNG).
// The processor resamples through its own orientation mapping without materialising the
// rotated image; the references rotate a full copy first.

#include "../support/run_benchmarks.h"
#include "features/account_profile/data/avatar_image_processor.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace {

QByteArray photograph()
{
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor(40, 90, 160));
        gradient.setColorAt(1, QColor(230, 180, 90));
        painter.fillRect(image.rect(), gradient);
        for (int i = 0; i < 400; ++i) {
            painter.setBrush(QColor::fromHsv((i * 37) % 360, 160, 200));
            painter.drawEllipse(QPoint((i * 997) % 4000, (i * 613) % 3000), 60 + i % 90, 40 + i % 70);
        }
        painter.end();
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.write(image);
        return out;
    }();
    return bytes;
}

QByteArray png(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return out;
}

QImage referenceDecode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

void referencePreview(benchmark::State &state)
{
    const QByteArray bytes = photograph();
    for (auto _ : state) {
        const QImage image = referenceDecode(bytes);
        benchmark::DoNotOptimize(png(image.scaled(2048, 1536, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
}

void processorPrepare(benchmark::State &state)
{
    const QByteArray bytes = photograph();
    const AvatarImageProcessor processor;
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.prepareEditable(bytes, QStringLiteral("photo.jpg")));
    }
}

void referenceAvatar(benchmark::State &state)
{
    const QByteArray bytes = photograph();
    for (auto _ : state) {
        const QImage image = referenceDecode(bytes);
        const QImage square = image.copy(500, 0, 3000, 3000);
        benchmark::DoNotOptimize(png(square.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
}

void processorProcess(benchmark::State &state)
{
    const AvatarImageProcessor processor;
    const AvatarEditableSource source = processor.prepareEditable(photograph(), QStringLiteral("photo.jpg"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.processEditable(source, source.initialCrop));
    }
}

BENCHMARK(referencePreview)->Unit(benchmark::kMillisecond);
BENCHMARK(processorPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(referenceAvatar)->Unit(benchmark::kMillisecond);
BENCHMARK(processorProcess)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
