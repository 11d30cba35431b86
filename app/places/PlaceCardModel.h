#pragma once

#include "app/common/Settings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

// What one place's card shows and does. It holds the place's id only: every read finds the place in
// the engine's settings, and a write that comes after a wait is dropped when the place is gone, so a
// late answer never changes another place. Credentials go to the Keychain and typed ones leave the
// model at the press. Widget-free; main thread only.
class PlaceCardModel final : public QObject {
    Q_OBJECT

public:
    // The rows between the header and the error line, by kind.
    enum class Section { keys, folder, drive, sftp, github };
    static Section section(PlaceKind kind);
    // The header's (and the add menu's) symbol of the kind.
    static QString symbol(PlaceKind kind);

    // The connection fields the card edits as text.
    enum class Field { endpoint, bucket, prefix, region, host, port, user };

    struct Outcome {
        bool ok = false;
        QString text;
        bool operator==(const Outcome&) const = default;
    };

    explicit PlaceCardModel(const QUuid& placeId, QObject* parent = nullptr);

    const QUuid& placeId() const { return m_id; }
    // The place as the settings hold it now; none once removed.
    std::optional<Place> place() const;

    // ---- view state ----
    const QString& keyId() const { return m_keyId; }
    const QString& secret() const { return m_secret; }
    const QString& cfToken() const { return m_cfToken; }
    bool testing() const { return m_testing; }
    bool authorizing() const { return m_authorizing; }
    bool hasKey() const { return m_hasKey; }
    const std::optional<Outcome>& testResult() const { return m_testResult; }
    void setKeyId(const QString& text);
    void setSecret(const QString& text);
    void setCfToken(const QString& text);

    // Reads whether a credential is stored, as the card does each time it comes on screen. A value
    // that is not UTF-8 text counts as none.
    void appear();

    // ---- header and action row ----
    // "Latest backups: … · Used: …" for the place.
    static QString caption(const Place& place);
    // The error line: what stands in the place's way now, else the last run's error; none for neither.
    static std::optional<QString> errorLine(const Place& place);
    bool canTest() const;
    bool canBackup() const;
    QString testButtonText() const;

    // ---- fields ----
    static QString fieldText(const Place& place, Field field);
    // Writes a field; a changed connection field marks the repository as not set up, so the next
    // test or run contacts the new location.
    void setField(Field field, const QString& text);
    void setEnabled(bool enabled);
    // A folder chosen for a folder place; marks it not set up.
    void setPath(const QString& path);

    // ---- credentials ----
    static QString endpointLabel(PlaceKind kind);
    static QString endpointPlaceholder(PlaceKind kind);
    static QString keyIdPlaceholder(PlaceKind kind);
    static QString secretPlaceholder(PlaceKind kind);
    bool canSaveKeys() const;
    // Access keys with blanks (`Text::isBlank`) trimmed.
    void saveKeys();
    // The SFTP server password, obscured by rclone first.
    QCoro::Task<> saveServerPassword();
    // The one GitHub token of the application.
    void saveGitHubToken();
    // Deletes the stored credential (for GitHub places the token every GitHub place uses).
    void removeKey();

    // ---- browser sign-in ----
    QString signInText() const;
    QCoro::Task<> login();

    // ---- deletion lock ----
    static constexpr int lockLength = 7;
    // "Deletion protection: 7 days" while a lock is recorded, else empty.
    QString lockLabel() const;
    QString lockButtonText() const;
    bool canLock() const;
    QCoro::Task<> lock();

    // ---- actions ----
    QCoro::Task<> test();
    QCoro::Task<> backup();
    // Deletes the place's own credential and the place; the GitHub token stays.
    void remove();

signals:
    void changed();

private:
    // The account of the credential `hasKey` describes.
    QString keyAccount() const;
    // Applies `change` to the stored place; false when it is gone.
    template <typename Change> bool update(Change change) const;
    // After a save: the read-back decides `hasKey`; a failure shows.
    void saved(bool ok);
    void setResult(bool ok, const QString& text);
    void failLogin(const QString& text);
    // Stores a signed-in token unless the place is gone meanwhile.
    void storeToken(const QUuid& id, const QString& token);

    static QCoro::Task<> runServerPassword(QPointer<PlaceCardModel> self, QUuid id, QString password);
    static QCoro::Task<> runLogin(QPointer<PlaceCardModel> self, QUuid id, PlaceKind kind);
    static QCoro::Task<> runLock(QPointer<PlaceCardModel> self, Place place, QString token);
    static QCoro::Task<> runTest(QPointer<PlaceCardModel> self, Place place);

    QUuid m_id;
    QString m_keyId;
    QString m_secret;
    QString m_cfToken;
    bool m_testing = false;
    bool m_authorizing = false;
    bool m_hasKey = false;
    std::optional<Outcome> m_testResult;
};
