#pragma once

#include <QLocale>
#include <QStringList>

class QCoreApplication;
class QTranslator;

// Qt's own texts (the buttons and titles of standard dialogs, context menus of text fields) in
// the language of `locale`. The first directory that holds a "qtbase" catalogue for it wins: Qt's
// installed translations first, then a "translations" folder beside the executable, where a
// deployed build carries them.
[[nodiscard]] QStringList qtTranslationDirectories();

// Loads the catalogue and installs it on `app`, which takes no ownership: the translator is a
// child of `app`. Gives the translator, or null when no directory has one (the texts then stay
// in English).
QTranslator *installQtTranslations(QCoreApplication &app, const QLocale &locale,
                                   const QStringList &directories = qtTranslationDirectories());
