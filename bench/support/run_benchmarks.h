#pragma once

// The main of a Google Benchmark program that needs a Qt application object of type `App`
// (QCoreApplication, QGuiApplication or QApplication): on the offscreen platform unless
// QT_QPA_PLATFORM names one, then every benchmark the command line selects.
//
//   int main(int argc, char **argv) { return bench::runBenchmarks<QGuiApplication>(argc, argv); }

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace bench {

template <typename App>
int runBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
