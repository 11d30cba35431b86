/*
 * Builds the rows that show a project's devices and picks the devices a send should go to. rows()
 * joins readiness, jobs and verdicts from the two sources with the display texts, and targets()
 * then filters those rows, asking the send side again for the versions.
 */
#include "kit/devices/DevicesForm.h"

#include "kit/basics/Strings.h"
#include "kit/hub/Version.h"

namespace LMDevicesForm {

QList<Row> rows(const QString& project, const LMElsewhere& elsewhere, const LMSend& send,
                const QDateTime& now) {
    QList<Row> list;
    const LMReadiness readiness = elsewhere.ready().value(project);
    for (const LMDevice& device : send.merged(elsewhere.devices())) {
        Row row{device,
                readiness.value(device.kind),
                elsewhere.job(LMElsewhere::key(project, device.id)),
                send.verdict(project, device),
                {},
                {},
                {}};
        QStringList facts{LMDevice::typeName(device.kind)};
        if (!device.detail.isEmpty()) facts.append(device.detail);
        // A device without a recorded send gets no such entry; otherwise the time is passed on in
        // milliseconds.
        if (const std::optional<QDateTime> sent = send.lastSent(device.id))
            facts.append(QStringLiteral("передавал ") + LMElsewhere::ago(double(sent->msecsTo(now))));
        row.facts = facts.join(QStringLiteral(" · "));
        switch (row.verdict.kind) {
        case LMSend::Verdict::Kind::same:
            row.verdictLine = LM::hostText("✓ Там уже эта версия ") + LMVersion::text(row.verdict.from);
            row.pill = QStringLiteral("Переустановить");
            break;
        case LMSend::Verdict::Kind::update:
            row.verdictLine =
                LM::hostText("⬆︎ Там ") + LMVersion::change(row.verdict.from, row.verdict.to);
            row.pill = QStringLiteral("Обновить");
            break;
        case LMSend::Verdict::Kind::install:
            row.pill = QStringLiteral("Установить");
            break;
        }
        // This comes after the switch so that it can withdraw the texts set there: a device whose
        // readiness is missing offers no action.
        if (row.ready.missing) {
            row.pill.clear();
            row.verdictLine.clear();
        }
        list.append(row);
    }
    return list;
}

QList<LMDevice> targets(const QString& project, const QList<Row>& rows, const LMSend& send) {
    QList<LMDevice> chosen;
    for (const Row& row : rows) {
        if (!row.device.online || row.ready.missing) continue;
        // Only a running job holds a device back; one in another state does not.
        if (row.job && row.job->state == LMInstallJob::State::running) continue;
        const std::optional<QString> have = send.installed(project, row.device);
        const QString available = send.versions().value(project).value(row.device.kind);
        // A device with nothing installed is chosen even if no available version is known. One
        // that has "1.4" is skipped when "1.4" or nothing is available; any differing text counts
        // as something to send, whichever version is newer.
        if (have && (available.isEmpty() || available == *have)) continue;
        chosen.append(row.device);
    }
    return chosen;
}

} // namespace LMDevicesForm
