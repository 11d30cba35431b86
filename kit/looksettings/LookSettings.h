#pragma once

#include "kit/look/EnvironmentLook.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class LMSegmented;
class LMButton;
class LMLookTab;
class LMToggleRow;
class QLabel;
class QVBoxLayout;

// The kit's one settings view of the shared look: an optional preview, the saved looks, a tab bar over
// the themes, colour, image, text and shape tabs, the together switch and a footer with a reset. Every
// control writes Look::shared() at once; a change the person made with the mouse or keyboard is
// published to the shared look file. The host gives it its frame and scrolling.
class LMLookSettings final : public QWidget {
    Q_OBJECT

public:
    LMLookSettings(bool compact, bool preview, const QString& tab, QWidget* parent = nullptr);
    ~LMLookSettings() override;

    bool compact() const { return m_compact; }
    QString tab() const { return m_tab; }
    void setTab(const QString& tab);

    // The view's own state.
    std::optional<QString> setID;
    QStringList names;
    QString prompt;
    QString myName;
    bool naming = false;
    bool busy = false;
    std::optional<QString> problem;

    // The image tab's actions.
    void pickFile();
    void generate();

    // Redraws the view from the look and its own state.
    void refresh();

    // What tests look at.
    LMSegmented* tabBar() const { return m_tabBar; }
    LMLookTab* currentTab() const { return m_current; }
    QWidget* mineRow() const { return m_mine; }
    LMButton* resetButton() const { return m_reset; }
    LMToggleRow* togetherRow() const { return m_together; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void lookChanged();
    void rebuildMine();

    const bool m_compact;
    QString m_tab;
    QString m_lastKey;
    bool m_appeared = false;
    QList<LMMyLook> m_shownMine;
    QVBoxLayout* m_column;
    QWidget* m_mine;
    QWidget* m_mineChips;
    QWidget* m_naming;
    QLabel* m_mineEmpty;
    LMSegmented* m_tabBar;
    QVBoxLayout* m_tabHolder;
    LMLookTab* m_current = nullptr;
    LMToggleRow* m_together;
    QLabel* m_note;
    LMButton* m_reset;
};
