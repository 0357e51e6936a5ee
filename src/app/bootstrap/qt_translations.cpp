/*
 * Tries the candidate directories in order, each with a fresh translator, and installs the first
 * one that loads.
 */
#include "app/bootstrap/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QStringList qtTranslationDirectories()
{
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

QTranslator *installQtTranslations(QCoreApplication &app, const QLocale &locale, const QStringList &directories)
{
    for (const QString &directory : directories) {
        auto *translator = new QTranslator(&app);
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), directory)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
        // A translator that loaded nothing is removed at once; as a child of the application it
        // would otherwise stay until exit.
        delete translator;
    }
    return nullptr;
}
