// The plain panel views: the least a panel needs so that its sizes and pictures are real, until the
// shell above gives its own.
#include "kit/menubar/MenuPanel/Views.h"
#include "kit/menubar/AppSymbols.h"
#include "kit/menubar/MenuPanel.h"
#include "platform/Symbols.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace LMMenuViews {

namespace {

// Gives the fixed colour of a tone. A missing tone counts as gray, and gray leaves the switch for
// the shared return at the end.
QColor toneColor(std::optional<LMMenuTone> tone) {
    switch (tone.value_or(LMMenuTone::gray)) {
    case LMMenuTone::green:
        return QColor(0x34, 0xc7, 0x59);
    case LMMenuTone::yellow:
        return QColor(0xff, 0xcc, 0x00);
    case LMMenuTone::orange:
        return QColor(0xff, 0x95, 0x00);
    case LMMenuTone::red:
        return QColor(0xff, 0x3b, 0x30);
    case LMMenuTone::blue:
        return QColor(0x0a, 0x84, 0xff);
    case LMMenuTone::purple:
        return QColor(0xaf, 0x52, 0xde);
    case LMMenuTone::gray:
        break;
    }
    return QColor(0x8e, 0x8e, 0x93);
}

// Draws the values as one line from the left edge to the right. The values are thinned once, on
// construction, so a repaint only scales the kept points to the current size.
class Chart final : public QWidget {
public:
    explicit Chart(const LMMenuChart& chart, QWidget* parent)
        : QWidget(parent)
        , m_values(LMMenuChart::downsample(chart.values, 160))
        , m_top(chart.top)
        , m_color(toneColor(chart.tone)) {
        setFixedHeight(48);
        setObjectName(QStringLiteral("lmMenuChart"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // One point makes no line, and going on would divide by zero at `size() - 1` or, with no
        // values, read the maximum of an empty list.
        if (m_values.size() < 2) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Without a given top, the largest value is the scale, so the highest point reaches the
        // upper edge.
        const double top = m_top.value_or(*std::max_element(m_values.begin(), m_values.end()));
        QPainterPath path;
        for (qsizetype i = 0; i < m_values.size(); ++i) {
            const double x = width() * double(i) / double(m_values.size() - 1);
            // Values are held to 0..1 of the top, and one pixel stays free above and below so that
            // the stroke is not cut. At height 48 a value of 0 lands at y 47, half the top at 24
            // and the top or more at 1. A top of 0 or less gives a flat line at the bottom.
            const double y =
                height() - (top > 0 ? std::clamp(m_values.at(i) / top, 0.0, 1.0) : 0) * (height() - 2) - 1;
            if (i == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.setPen(QPen(m_color, 1.5));
        p.drawPath(path);
    }

private:
    QList<double> m_values;
    std::optional<double> m_top;
    QColor m_color;
};

// A row with neither a symbol nor a bundle gets a null icon, so its button shows text alone.
// Otherwise the resolved name is used if `Symbols` has it, and the placeholder if not.
QIcon rowIcon(const QString& id, const std::optional<QString>& symbol, const QColor& colour) {
    const QString bundle = LMAppSymbols::bundle(id);
    if (!symbol && bundle.isEmpty()) return {};
    const QString name = LMAppSymbols::resolve(symbol, bundle);
    return Symbols::icon(Symbols::has(name) ? name : LMAppSymbols::placeholder, colour);
}

// Makes the flat button for a plain row or a tile. Value and pill are appended to the title as
// text, two spaces apart. The object name carries the row's id, so that a button can be found by
// it.
QPushButton* rowButton(LMMenuStore* store, const LMMenuRow& row, QWidget* parent) {
    QString label = row.title;
    if (row.value) label += QStringLiteral("  ") + *row.value;
    if (row.pill) label += QStringLiteral("  ") + *row.pill;
    auto* b = new QPushButton(label, parent);
    b->setObjectName(QStringLiteral("lmMenuRow:") + row.id);
    b->setFlat(true);
    b->setIcon(rowIcon(row.id, row.symbol, parent->palette().color(QPalette::WindowText)));
    b->setToolTip(row.helpText());
    b->setEnabled(row.enabled);
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    // The lambda keeps its own copy of the row, so the click does not depend on the entries the
    // button was built from. `store` is the context object, which ends the connection when the
    // store is destroyed.
    QObject::connect(b, &QPushButton::clicked, store, [store, row] {
        if (store->act) store->act(row);
    });
    return b;
}

// Declared ahead because `addEntry` calls it for the rows of an open submenu, and it calls
// `addEntry` in turn.
void addEntries(LMMenuStore* store, const LMMenuEntries& entries, QVBoxLayout* column, QWidget* parent);

// Appends the widgets for one entry to `column`, choosing by the entry's kind; an entry that
// matches no branch adds nothing. Widgets are made as children of `parent` even when they sit in a
// nested layout, which `Rows::rebuild` relies on when it clears them.
void addEntry(LMMenuStore* store, const LMMenuEntry& e, QVBoxLayout* column, QWidget* parent) {
    if (const auto* h = e.as<LMMenuEntry::Header>()) {
        auto* l = new QLabel(h->text, parent);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        column->addWidget(l);
    } else if (const auto* i = e.as<LMMenuEntry::Info>()) {
        auto* l = new QLabel(i->text, parent);
        l->setWordWrap(true);
        if (i->strong) {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
        column->addWidget(l);
    } else if (const auto* r = e.as<LMMenuRow>()) {
        column->addWidget(rowButton(store, *r, parent));
    } else if (const auto* t = e.as<LMMenuToggle>()) {
        auto* box = new QCheckBox(t->title, parent);
        box->setObjectName(QStringLiteral("lmMenuToggle:") + t->id);
        // An empty `isOn` reads as off. The state is set before the signal is connected, so
        // building the box does not call `set`.
        box->setChecked(t->isOn && t->isOn());
        QObject::connect(box, &QCheckBox::toggled, store, [store, set = t->set](bool on) {
            if (set) set(on);
            if (store->changed) store->changed();
        });
        column->addWidget(box);
    } else if (const auto* s = e.as<LMMenuSub>()) {
        // Any search text unfolds the submenus, so that matches inside them show without changing
        // the stored set of open ones.
        const bool open = store->openSub().contains(s->id) || !store->query().isEmpty();
        auto* b = new QPushButton((open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + s->title +
                                      (s->pill ? QStringLiteral("  ") + *s->pill : QString()),
                                  parent);
        b->setObjectName(QStringLiteral("lmMenuSub:") + s->id);
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
        QObject::connect(b, &QPushButton::clicked, store, [store, id = s->id] {
            QSet<QString> ids = store->openSub();
            // `remove` returns false when the id was not in the set, so this one line folds an
            // open submenu and unfolds a closed one.
            if (!ids.remove(id)) ids.insert(id);
            store->setOpenSub(ids);
        });
        column->addWidget(b);
        if (open) {
            auto* inner = new QVBoxLayout;
            inner->setContentsMargins(12, 0, 0, 0);
            inner->setSpacing(0);
            addEntries(store, LMMenuModel::normalized(s->rows), inner, parent);
            column->addLayout(inner);
        }
    } else if (const auto* g = e.as<LMMenuEntry::Tiles>()) {
        auto* grid = new QGridLayout;
        grid->setSpacing(4);
        // Tiles fill three columns from the left: index 4 goes to row 1, column 1.
        for (qsizetype k = 0; k < g->rows.size(); ++k)
            grid->addWidget(rowButton(store, g->rows.at(k), parent), int(k / 3), int(k % 3));
        column->addLayout(grid);
    } else if (const auto* c = e.as<LMMenuChart>()) {
        column->addWidget(new Chart(*c, parent));
        if (c->caption) column->addWidget(new QLabel(*c->caption, parent));
    } else if (e.isSeparator()) {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        // The frame is taller than its line, which gives the separator its space above and below.
        line->setFixedHeight(9);
        column->addWidget(line);
    }
}

void addEntries(LMMenuStore* store, const LMMenuEntries& entries, QVBoxLayout* column, QWidget* parent) {
    for (const LMMenuEntry& e : entries)
        addEntry(store, e, column, parent);
}

// Rebuilds its children whenever the store's model, query or folded-out submenus change.
class Rows final : public QWidget {
public:
    explicit Rows(LMMenuStore* store, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_store(store) {
        setObjectName(QStringLiteral("lmMenuRows"));
        setFixedWidth(LMMenuPanel::rowsWidth);
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
        // One loop can connect all three signals because they share a signature. `Root` makes its
        // own connections to them after building this object, and Qt calls slots in connection
        // order, so the rows are already rebuilt when `Root` measures or asks for a new layout.
        for (auto signal :
             {&LMMenuStore::modelChanged, &LMMenuStore::queryChanged, &LMMenuStore::openSubChanged})
            connect(store, signal, this, &Rows::rebuild);
        rebuild();
    }

    // Empties the column and fills it from the store's filtered entries. Nothing is reused, so
    // widget pointers taken before a rebuild must not be kept.
    void rebuild() {
        while (QLayoutItem* item = m_column->takeAt(0)) {
            // Deleted later, not here, because the rebuild can be running inside the click of one
            // of these very buttons.
            if (QWidget* w = item->widget()) w->deleteLater();
            if (QLayout* l = item->layout()) {
                // An open submenu or a tile grid is a nested layout. Its widgets belong to this
                // widget and not to the layout, so deleting the layout would leave them behind.
                while (QLayoutItem* inner = l->takeAt(0)) {
                    if (QWidget* w = inner->widget()) w->deleteLater();
                    delete inner;
                }
            }
            delete item;
        }
        // Hidden at once, as the old ones go only at the next turn.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->hide();
        addEntries(m_store, LMMenuModel::filtered(m_store->model().entries, m_store->query()), m_column,
                   this);
        // Applies the new layout now instead of at the next event, so that a height asked for
        // right after the rebuild counts the new rows.
        m_column->activate();
    }

private:
    LMMenuStore* m_store;
    QVBoxLayout* m_column;
};

// The whole panel: search field, rows and look button in one column. With `measure` set, the rows
// stand directly in the column, so the size hint covers their full height; otherwise they sit in a
// scroll area whose height follows the store.
class Root final : public QWidget {
public:
    Root(LMMenuStore* store, bool measure, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_store(store)
        , m_measure(measure) {
        setObjectName(QStringLiteral("lmMenuRoot"));
        setFixedWidth(LMMenuPanel::width);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(6);
        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("lmMenuSearch"));
        m_search->setPlaceholderText(QStringLiteral("⌕"));
        m_search->setClearButtonEnabled(true);
        column->addWidget(m_search);
        m_rows = new Rows(store);
        if (measure) {
            column->addWidget(m_rows);
        } else {
            m_scroll = new QScrollArea(this);
            m_scroll->setObjectName(QStringLiteral("lmMenuScroll"));
            m_scroll->setFrameShape(QFrame::NoFrame);
            m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_scroll->setWidgetResizable(true);
            m_scroll->setWidget(m_rows);
            m_scroll->viewport()->setAutoFillBackground(false);
            // Has to come after `setWidget`, which turns the background fill of its widget on.
            m_rows->setAutoFillBackground(false);
            column->addWidget(m_scroll);
        }
        m_look = new QPushButton(QStringLiteral("Aa"), this);
        m_look->setObjectName(QStringLiteral("lmMenuLook"));
        column->addWidget(m_look, 0, Qt::AlignRight);
        column->addStretch(1);
        connect(m_look, &QPushButton::clicked, store, [store] {
            if (store->openLook) store->openLook();
        });
        // Typing goes to the store, and the store's signal comes back to the field below, so a
        // query set elsewhere shows up as well.
        connect(m_search, &QLineEdit::textChanged, store, &LMMenuStore::setQuery);
        connect(store, &LMMenuStore::queryChanged, this, [this] {
            // Writing only a differing text stops the round trip between field and store, and
            // keeps the cursor where the user is typing.
            if (m_search->text() != m_store->query()) m_search->setText(m_store->query());
            if (m_store->layout) m_store->layout();
        });
        connect(store, &LMMenuStore::openSubChanged, this, [this] {
            if (m_store->layout) m_store->layout();
        });
        connect(store, &LMMenuStore::focusTokenChanged, this, [this] { m_search->setFocus(); });
        connect(store, &LMMenuStore::modelChanged, this, &Root::update);
        connect(store, &LMMenuStore::scrollHeightChanged, this, &Root::update);
        update();
    }

private:
    // Brings visibility and scroll height in line with the store. It hides `QWidget::update`, so a
    // plain `update()` inside this class runs this and does not schedule a repaint.
    void update() {
        const LMMenuModel& model = m_store->model();
        m_search->setVisible(model.wantsSearch());
        m_look->setVisible(model.lookButton);
        if (m_scroll) {
            // A height from the store fixes the scroll area and lets the bar appear when needed.
            // Without one the area becomes as tall as its rows, and no bar is wanted.
            if (const std::optional<double> h = m_store->scrollHeight()) {
                m_scroll->setFixedHeight(int(*h));
                m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            } else {
                // An earlier pass fixed the minimum and the maximum height; both are lifted before
                // the new height is set.
                m_scroll->setMinimumHeight(0);
                m_scroll->setMaximumHeight(QWIDGETSIZE_MAX);
                m_scroll->setFixedHeight(LMMenuPanel::idealHeight(m_rows, LMMenuPanel::rowsWidth));
                m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
        }
    }

    LMMenuStore* m_store;
    bool m_measure;
    QLineEdit* m_search;
    Rows* m_rows;
    // Stays null when measuring, which is why `update` tests it.
    QScrollArea* m_scroll = nullptr;
    QPushButton* m_look;
};

} // namespace

// The widget is made without a parent, so the caller must take ownership or give it one.
QWidget* root(LMMenuStore* store, bool measure) {
    return new Root(store, measure);
}

QWidget* rows(LMMenuStore* store) {
    return new Rows(store);
}

} // namespace LMMenuViews
