/*
 * Declares a widget that keeps the screen's state in a HistoryModel of its own and holds only the
 * controls and a first-show flag itself. The static helpers forward to the model.
 */
#pragma once

#include "app/restore/HistoryModel.h"

#include <QWidget>

class QComboBox;
class QListView;
class QProgressBar;
class QPushButton;

class InkLabel;

// The history screen: the snapshots one place holds, newest first, and the way to the restore tab.
class HistoryView final : public QWidget {
    Q_OBJECT

public:
    explicit HistoryView(QWidget* parent = nullptr);

    static QString tag(const Snapshot& snapshot) { return HistoryModel::tag(snapshot); }
    static QString symbol(const Snapshot& snapshot) { return HistoryModel::symbol(snapshot); }
    static QString kind(const Snapshot& snapshot) { return HistoryModel::kind(snapshot); }

    const HistoryModel& model() const { return *m_model; }
    HistoryModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    // Made in the constructor with this widget as its parent, so Qt deletes it and model() can
    // dereference it without a test.
    HistoryModel* m_model;
    bool m_appeared = false;
    InkLabel* m_empty;
    QWidget* m_body;
    QComboBox* m_place;
    InkLabel* m_count;
    QListView* m_list;
    QProgressBar* m_spinner;
};
