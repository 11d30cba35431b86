#pragma once

#include <QWidget>

class LMMenuScroller;
class LMMenuSearchBar;
class LMMenuStore;
class QVBoxLayout;

// The panel's entries for the store's model and query, one under another at their natural height. With a
// query that matches nothing, the empty-result text alone.
class LMMenuRows final : public QWidget {
    Q_OBJECT

public:
    explicit LMMenuRows(LMMenuStore* store, QWidget* parent = nullptr);
    void rebuild();

signals:
    // Before the old entries go, and once the new ones stand.
    void rebuilding();
    void rebuilt();

private:
    LMMenuStore* m_store;
    QVBoxLayout* m_column;
    QString m_unfolding;
};

// The whole panel: the search bar when the model wants one, the rows (scrolling when the store gives
// them a height), and the look button, on the kit's background, 332 wide. A measuring view never scrolls,
// never takes the focus and never calls back.
class LMMenuPanelView final : public QWidget {
    Q_OBJECT

public:
    LMMenuPanelView(LMMenuStore* store, bool measure, QWidget* parent = nullptr);

    LMMenuSearchBar* searchBar() const { return m_search; }
    LMMenuRows* rows() const { return m_rows; }
    LMMenuScroller* scroller() const { return m_scroller; }

    // Makes every later panel draw with these views.
    static void install();

private:
    void arrange();

    LMMenuStore* m_store;
    bool m_measure;
    LMMenuSearchBar* m_search = nullptr;
    LMMenuRows* m_rows = nullptr;
    LMMenuScroller* m_scroller = nullptr;
    QWidget* m_look = nullptr;
    QVBoxLayout* m_column;
};
