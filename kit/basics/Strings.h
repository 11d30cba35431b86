#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// The kit's words. Every kit view passes its texts through LM::t; the tables hold Russian, English
// and a few Indonesian texts, and Russian is what shows when a language lacks a key.
namespace LM {

using Texts = QHash<QString, QString>;
using Table = QHash<QString, Texts>;

// The kit's current language: "ru", "en" or "id". It starts as "ru" when the first preferred language
// begins with "ru" or there is none, else "en". Setting it also sets LMAccess::language.
QString language();
void setLanguage(const QString& language);
// The start-up rule on its own, for a given list of preferred languages.
QString languageFor(const QStringList& preferredLanguages);

// A copy of the whole table: language code -> key -> text.
Table table();

// The text of `key` in the current language, else in Russian, else the key itself.
QString t(const QString& key);
// Adds texts to the table; a key already present in a language gets the new text.
void add(const Table& texts);

// `key` through the host program's translator (context "Lumora"); the key is the Russian text itself,
// which shows when the host has no translation.
QString hostText(const char* key);

// `value` with 0 to `digits` fraction digits and grouped thousands, in Russian or US English form;
// no-break spaces come out as plain spaces.
QString num(double value, int digits);
// The same in the form of `language` ("ru": Russian; any other: US English), whatever the kit's own.
QString num(double value, int digits, const QString& language);
// "dd.MM.yyyy HH:mm", or "dd.MM.yyyy" without the time, in the system's time zone.
QString date(const QDateTime& date, bool time);

} // namespace LM
