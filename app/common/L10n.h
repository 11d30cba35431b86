#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The application's texts are Russian literals; outside a Russian, Ukrainian or Belarusian
// interface each is looked up in one English table.

// True when the first preferred language begins with "ru", "uk" or "be"; fixed for the process.
bool isRussian();
// The same rule for a given list of preferred languages (English when the list is empty).
bool isRussianFor(const QStringList& preferredLanguages);
// "Аркел" in Russian, "Holdwell" otherwise.
const QString& appName();
// The word that marks the name of a restored copy placed beside what it would replace: "restored".
QString restoredMark();
// The English table: Russian text -> English text.
const QHash<QString, QString>& englishTable();
// The text to show for a Russian literal. Look texts with placeholders up before filling them.
QString localized(const QString& russian);
// The lookup for a given interface language.
QString localized(const QString& russian, bool russianInterface);
// A Russian text that stands for two things in English ("Выйти": quit, or sign out), looked up by what
// it means there; the plain lookup where the meaning has no English row of its own.
QString localized(const QString& russian, const char* meaning);
QString localized(const QString& russian, const char* meaning, bool russianInterface);
// Puts the values into the "%@" and "%d" placeholders of a looked-up text, one value per placeholder
// in order; placeholders without a value stay as written.
QString fillPlaceholders(const QString& text, const QStringList& values);
