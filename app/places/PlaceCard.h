#pragma once

#include "app/places/PlaceCardModel.h"

#include <QMap>
#include <QUuid>
#include <QWidget>

class Badge;
class InkLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The editor of one backup place: its kind, last backup and size, the switch, the connection fields
// and credentials its kind needs, and test, back up and remove.
class PlaceCard final : public QWidget {
    Q_OBJECT

public:
    explicit PlaceCard(const QUuid& placeId, QWidget* parent = nullptr);

    const QUuid& placeId() const { return m_model->placeId(); }
    PlaceCardModel& model() const { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* header(PlaceKind kind);
    QWidget* keysSection(PlaceKind kind);
    QWidget* folderSection();
    QWidget* driveSection();
    QWidget* sftpSection();
    QWidget* githubSection();
    QWidget* lockRows();
    QWidget* actionRow();
    // A caption over a text field that writes `field`.
    QWidget* labelled(const QString& label, PlaceCardModel::Field field, const QString& placeholder = {});
    // The key row (id, secret, save) and, in its place once saved, the stored-key row.
    QWidget* credentialRow(QWidget* entry, const QString& storedText, const QString& removeText);
    QLineEdit* secretField(const QString& placeholder);
    void refresh();

    PlaceCardModel* m_model;
    QLabel* m_caption = nullptr;
    QCheckBox* m_enabled = nullptr;
    QMap<PlaceCardModel::Field, QLineEdit*> m_fields;
    QLineEdit* m_keyId = nullptr;
    QLineEdit* m_secret = nullptr;
    QLineEdit* m_cfToken = nullptr;
    QPushButton* m_save = nullptr;
    QList<QWidget*> m_entryRows;
    QList<QWidget*> m_storedRows;
    QLabel* m_path = nullptr;
    QPushButton* m_signIn = nullptr;
    Badge* m_lockLabel = nullptr;
    QPushButton* m_lock = nullptr;
    Badge* m_errorLine = nullptr;
    InkLabel* m_progress = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_backup = nullptr;
    Badge* m_result = nullptr;
    QVBoxLayout* m_resultSlot = nullptr;
    std::optional<PlaceCardModel::Outcome> m_shownResult;
};
