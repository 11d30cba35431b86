#pragma once

#include "app/envvault/EnvModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class InkLabel;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SymbolLabel;

// The sheet that tells where one environment key is used. Modal; searches the projects as it opens.
class EnvUsageSheet final : public QDialog {
    Q_OBJECT

public:
    explicit EnvUsageSheet(const EnvEntry& entry, QWidget* parent = nullptr);

    const EnvUsageModel& model() const { return m_model; }
    EnvUsageModel& model() { return m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    EnvUsageModel m_model;
    QWidget* m_searching = nullptr;
    InkLabel* m_none = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    bool m_started = false;
};

// The environment tab: the keys the vault holds for helper programs, grouped, without their values.
class EnvView final : public QWidget {
    Q_OBJECT

public:
    explicit EnvView(QWidget* parent = nullptr);
    // Over another clipboard and bridge, for tests.
    EnvView(SecretCopy copy, EnvBridge& bridge, QWidget* parent = nullptr);

    const EnvViewModel& model() const { return m_model; }
    EnvViewModel& model() { return m_model; }
    // The usage sheet while it is open.
    EnvUsageSheet* sheet() const { return m_sheet; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void refresh();
    void openSheet();

    EnvViewModel m_model;
    SymbolLabel* m_accessSymbol = nullptr;
    InkLabel* m_accessText = nullptr;
    QPushButton* m_close = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_sections = nullptr;
    InkLabel* m_empty = nullptr;
    QWidget* m_emptySpace = nullptr;
    InkLabel* m_message = nullptr;
    QPointer<EnvUsageSheet> m_sheet;
};
