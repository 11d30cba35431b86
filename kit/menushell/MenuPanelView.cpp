/*
 * Builds the panel from the store and keeps it in step with the store's signals. The inner rows
 * are thrown away and made anew when the model, the query or the open submenus change; the outer
 * view replaces its parts only when the search bar, the scroller or the look button has to come or
 * go. A click travels through the entry context into the store, either to one of its callbacks or
 * into the set of open submenus, and the resulting signal brings the rebuild. The same view serves
 * for showing and for measuring.
 */
#include "kit/menushell/MenuPanelView.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/menubar/MenuPanel.h"
#include "kit/menushell/MenuEntryView.h"
#include "kit/menushell/MenuRows.h"
#include "kit/menushell/MenuScroller.h"
#include "kit/menushell/MenuSearchBar.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 8;

// The callbacks keep both plain pointers, so the store and the string must outlive the entry
// views. The store's own callbacks are looked up at each click, not copied, so one that is set or
// replaced later still counts.
LMMenuEntryContext contextOf(LMMenuStore* store, QString* unfolding) {
    LMMenuEntryContext c;
    c.act = [store](const LMMenuRow& row) {
        if (store->act) store->act(row);
    };
    c.changed = [store] {
        if (store->changed) store->changed();
    };
    c.isOpen = [store](const QString& id) {
        // A query that isn't blank opens every submenu without touching the stored set, so
        // clearing the search brings back what was open before. A query of spaces counts as none.
        return !store->query().trimmed().isEmpty() || store->openSub().contains(id);
    };
    // Works on a copy of the set and hands it back whole. With only A open, flipping B gives A and
    // B and marks B as unfolding; flipping A then leaves B alone.
    c.flip = [store, isOpen = c.isOpen, unfolding](const QString& id) {
        QSet<QString> ids = store->openSub();
        if (isOpen(id)) {
            ids.remove(id);
        } else {
            ids.insert(id);
            *unfolding = id;
        }
        // Comes last: the change signal starts the rebuild, and that reads the unfolding id set
        // just above.
        store->setOpenSub(ids);
    };
    c.unfolding = [unfolding](const QString& id) { return *unfolding == id; };
    c.searching = !store->query().trimmed().isEmpty();
    return c;
}

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent) {
        // The line is drawn at 6 and is 1 high, which leaves 6 on either side.
        setFixedHeight(13);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12 * 0.5);
        painter.fillRect(QRectF(0, 6, width(), 1), line);
    }
};

} // namespace

LMMenuRows::LMMenuRows(LMMenuStore* store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("lmMenuRows"));
    setFixedWidth(LMMenuPanel::rowsWidth);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Ties the widget's size limits to the layout's, so its height can follow a submenu that is
    // easing open or shut.
    m_column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    for (auto signal : {&LMMenuStore::modelChanged, &LMMenuStore::queryChanged, &LMMenuStore::openSubChanged})
        connect(store, signal, this, &LMMenuRows::rebuild);
    // The first fill. Nobody can be connected to the two rebuild signals yet, so they reach no one
    // this time.
    rebuild();
}

// The order matters to a scroller listening outside: the first signal goes out while the old rows
// still stand, the second once the new ones have their final height.
void LMMenuRows::rebuild() {
    emit rebuilding();
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone from view at once; deleted on the next turn, as a click may still run inside it.
            w->hide();
            w->deleteLater();
        }
        // The layout item and its widget are separate objects: taking the item out hands over the
        // item alone, so each is freed in its own way.
        delete item;
    }
    const LMMenuEntries entries = LMMenuModel::filtered(m_store->model().entries, m_store->query());
    // The text is for a search without results; a model that has no entries and no query leaves
    // the column empty.
    if (entries.empty() && !m_store->query().trimmed().isEmpty()) {
        auto* empty = new QLabel(LM::t(QStringLiteral("menu.search.empty")), this);
        empty->setObjectName(QStringLiteral("menuSearchEmpty"));
        empty->setTextFormat(Qt::PlainText);
        empty->setFont(Look::shared().font(12));
        QPalette p = empty->palette();
        p.setColor(QPalette::WindowText, Look::dimColor().resolve(lmIsDark(this)));
        empty->setPalette(p);
        empty->setContentsMargins(10, 8, 10, 8);
        m_column->addWidget(empty);
        empty->show();
    }
    const LMMenuEntryContext context = contextOf(m_store, &m_unfolding);
    for (const LMMenuEntry& entry : entries) {
        auto* view = new LMMenuEntryView(entry, context, 0, this);
        m_column->addWidget(view);
        // Shown now, not on the next turn, so the new rows have their height before the scrolling
        // list is put back in place.
        view->show();
    }
    // Only the rebuild that a click caused eases the rows in.
    m_unfolding.clear();
    // Laid out at once instead of on a later turn, so that whoever hears the signal below measures
    // the new height.
    m_column->activate();
    adjustSize();
    emit rebuilt();
}

LMMenuPanelView::LMMenuPanelView(LMMenuStore* store, bool measure, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_measure(measure)
    , m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("lmMenuRoot"));
    setFixedWidth(LMMenuPanel::width);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(0);
    connect(store, &LMMenuStore::modelChanged, this, &LMMenuPanelView::arrange);
    connect(store, &LMMenuStore::scrollHeightChanged, this, &LMMenuPanelView::arrange);
    if (!measure) {
        for (auto signal : {&LMMenuStore::openSubChanged, &LMMenuStore::queryChanged})
            connect(store, signal, this, [this] {
                // The layout callback may be unset, and is looked up at each signal.
                if (m_store->layout) m_store->layout();
            });
        connect(store, &LMMenuStore::focusTokenChanged, this, [this] {
            // The bar is looked up when the signal comes, as it may have been replaced or removed
            // since this connection was made.
            if (m_search) m_search->focus();
        });
    }
    arrange();
}

// Runs on each change of the model or the scroll height, but usually ends early: while the same
// parts are wanted they are kept, so the search bar isn't replaced under someone typing. A scroll
// height going from 300 to 420 only resizes the scroller.
void LMMenuPanelView::arrange() {
    const bool wantsSearch = m_store->model().wantsSearch();
    // A measuring view ignores the scroll height, so its rows stand at their natural height.
    const bool scrolling = !m_measure && m_store->scrollHeight().has_value();
    const bool wantsLook = m_store->model().lookButton;
    // The count covers the first call: with no parts made yet, a model that wants none of the
    // three would look unchanged and its rows would never be built.
    const bool same = m_column->count() > 0 && (m_search != nullptr) == wantsSearch &&
                      (m_scroller != nullptr) == scrolling && (m_look != nullptr) == wantsLook;
    if (same) {
        if (m_scroller) m_scroller->setFixedHeight(int(*m_store->scrollHeight()));
        return;
    }
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old widgets live on until the event loop deletes them, so the pointers are cleared here
    // to keep the accessors and the focus handler away from them.
    m_search = nullptr;
    m_rows = nullptr;
    m_scroller = nullptr;
    m_look = nullptr;

    if (wantsSearch) {
        m_search = new LMMenuSearchBar(!m_measure, this);
        // Filled before the connections are made, so putting the text in isn't sent to the store
        // as typing.
        m_search->setQuery(m_store->query());
        connect(m_search, &LMMenuSearchBar::queryChanged, m_store, &LMMenuStore::setQuery);
        // The query runs both ways: typing goes to the store, and a change made elsewhere comes
        // back into the bar.
        connect(m_store, &LMMenuStore::queryChanged, m_search,
                [this] { m_search->setQuery(m_store->query()); });
        m_column->addWidget(m_search);
        if (!m_measure) m_search->focus();
    }
    // Made without a parent, as its place differs: inside the scroller, or directly in the panel.
    m_rows = new LMMenuRows(m_store);
    if (scrolling) {
        m_scroller = new LMMenuScroller(this);
        m_scroller->setContent(m_rows);
        m_scroller->setFixedHeight(int(*m_store->scrollHeight()));
        // Every refresh keeps a scrolled list where it was.
        connect(m_rows, &LMMenuRows::rebuilding, m_scroller, &LMMenuScroller::hold);
        connect(m_rows, &LMMenuRows::rebuilt, m_scroller, &LMMenuScroller::refit);
        m_column->addWidget(m_scroller);
    } else {
        m_rows->setParent(this);
        m_column->addWidget(m_rows);
    }
    if (wantsLook) {
        m_column->addWidget(new Divider(this));
        auto* look = new LMMenuLookButton(
            [this] {
                if (!m_measure && m_store->openLook) m_store->openLook();
            },
            this);
        m_look = look;
        m_column->addWidget(look);
    }
    // Spare height collects at the bottom, so the parts stay together at the top.
    if (scrolling) m_column->addStretch(1);
    m_column->activate();
}

// Registers two makers: one for the whole panel, shown or measuring, and one for the rows alone.
void LMMenuPanelView::install() {
    LMMenuPanel::setViews(
        [](LMMenuStore* store, bool measure) -> QWidget* {
            // The kit's background behind the panel, its text colour inside.
            auto* view = new LMMenuPanelView(store, measure);
            lmLook(view, true);
            return view;
        },
        [](LMMenuStore* store) -> QWidget* { return new LMMenuRows(store); });
}
