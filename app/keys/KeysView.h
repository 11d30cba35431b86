#pragma once

#include <QWidget>

class AccentButton;
class InkLabel;
class KeysModel;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// The keys tab: the key files found in the backed-up folders, the last key backup, a backup on
// demand, and the restore of every key file from a chosen place. Its search starts when it is first
// shown; make a new one for each showing.
class KeysView final : public QWidget {
    Q_OBJECT

public:
    explicit KeysView(QWidget* parent = nullptr);
    ~KeysView() override;

    const KeysModel& model() const { return *m_model; }
    KeysModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    KeysModel* m_model;
    bool m_started = false;
    QLabel* m_status;
    QPushButton* m_backup;
    QListWidget* m_list;
    QComboBox* m_place;
    AccentButton* m_restore;
    QProgressBar* m_spinner;
    InkLabel* m_note;
};
