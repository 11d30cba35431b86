#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QToolButton;
class RestoreModel;
class AccentButton;

class InkLabel;

// The restore screen: a place and one of its snapshots, a folder browser or the results of a search
// over all snapshots, and the restore of the selected item beside its original.
class RestoreView final : public QWidget {
    Q_OBJECT

public:
    explicit RestoreView(QWidget* parent = nullptr);

    const RestoreModel& model() const { return *m_model; }
    RestoreModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void selectionChanged();

    RestoreModel* m_model;
    bool m_appeared = false;
    InkLabel* m_empty;
    QWidget* m_body;
    QComboBox* m_place;
    QComboBox* m_snap;
    QLineEdit* m_query;
    QPushButton* m_find;
    QPushButton* m_close;
    QWidget* m_loadingRow;
    QWidget* m_pathRow;
    QToolButton* m_up;
    InkLabel* m_dir;
    QListView* m_list;
    InkLabel* m_nothing;
    AccentButton* m_restore;
    InkLabel* m_note;
};
