#pragma once

#include <QProcessEnvironment>
#include <QStringList>

// The person's preferred languages, first choice first, as language tags ("ru-RU", "en").
// Read from LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order; "C" and "POSIX" name no language.
QStringList preferredLanguages(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
