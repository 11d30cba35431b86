#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// A moment as the lists of copies show it: the locale's abbreviated date ("Jan 31, 2025",
// "31 янв. 2025 г.") and its short time, on the local clock.
QString abbreviatedDateTime(const QDateTime& time, const QLocale& locale = QLocale::system());
