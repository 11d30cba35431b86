#pragma once

#include "app/backup/Devices.h"

#include <QCoro/QCoroTask>

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// What the devices tab shows and does, without its widgets: the devices that can open the backups,
// pairing a phone and revoking a device. One model per showing of the tab.
class DevicesModel final : public QObject {
    Q_OBJECT

public:
    struct State {
        // None until this showing's first listing has ended.
        std::optional<QList<Device>> devices;
        QString name;
        std::optional<Devices::Pairing> pairing;
        // A pairing is under way.
        bool busy = false;
        std::optional<QString> message;
        // The device whose revocation waits for confirmation: the dialog is open while it is set.
        std::optional<Device> confirm;
        bool showCode = false;
    };

    struct Row {
        QString symbol;
        QString title;
        QString created;
        bool revocable = false;

        bool operator==(const Row&) const = default;
    };

    struct Form {
        QList<Row> rows;
        bool spinner = false;
        bool pairEnabled = false;
        bool panel = false;
        bool codeShown = false;
        QString code;
        QImage qr;
        std::optional<QString> message;
        bool confirming = false;
    };

    static Form form(const State& state);
    static Row row(const Device& device);
    // The name a phone is paired under: blanks (`Text::isBlank`) trimmed from both ends, line breaks kept.
    static QString trimmedName(const QString& name);

    explicit DevicesModel(QObject* parent = nullptr);

    const State& state() const { return m_state; }
    Form form() const { return form(m_state); }

    // Lists the devices again; the old rows stay until the new ones arrive.
    QCoro::Task<> reload();
    void setName(const QString& name);
    // Pairs a phone under the typed name after the owner confirms.
    QCoro::Task<> pair();
    void revealCode();
    // Closes the pairing panel and lists the devices again.
    QCoro::Task<> finishPairing();

    // A row's revoke button: `shown` is the device the row was drawn for, so a listing that changed the
    // rows in between never puts another device up for revocation.
    void askRevoke(qsizetype row, const Device& shown);
    // The dialog closed without revoking.
    void cancelRevoke();
    // The dialog's destructive button: revokes the waiting device after the owner confirms, then lists.
    QCoro::Task<> revoke();

signals:
    void changed();

private:
    State m_state;
};
