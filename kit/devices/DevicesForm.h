#pragma once

#include "kit/devices/Send.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the device list decides for one project, apart from drawing: its rows, the targets of
// installing on all, and each row's texts.
namespace LMDevicesForm {

struct Row {
    LMDevice device;
    LMReady ready;
    std::optional<LMInstallJob> job;
    LMSend::Verdict verdict;
    // Kind, detail and when something was last sent, joined with " · ".
    QString facts;
    // "✓ Там уже эта версия …", "⬆︎ Там …", or empty.
    QString verdictLine;
    // "Установить", "Обновить" or "Переустановить"; empty when nothing can be installed.
    QString pill;
};

QList<Row> rows(const QString& project, const LMElsewhere& elsewhere, const LMSend& send,
                const QDateTime& now);
// Online, something to install, not running, and without the available version.
QList<LMDevice> targets(const QString& project, const QList<Row>& rows, const LMSend& send);

} // namespace LMDevicesForm
