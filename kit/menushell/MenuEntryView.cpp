/*
 * Turns one entry of a menu model into widgets. The constructor tries the entry's kinds in turn
 * and puts the matching view into a single column; an open submenu builds further entry views one
 * level deeper, so nesting is plain recursion. Clicks leave through the callbacks of the context,
 * which nested entries share. Whether a submenu is open is read once, at construction: a click on
 * its header asks the context to flip it, and the change shows when the entry is built again.
 */
#include "kit/menushell/MenuEntryView.h"

#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/menubar/AppSymbols.h"
#include "kit/menushell/MenuBlocks.h"
#include "kit/menushell/MenuRows.h"
#include "platform/Symbols.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <memory>

#include <cmath>

namespace {

constexpr int kPadX = 10;
constexpr int kMark = 18;
constexpr int kIndent = 14;

// Plain text, so that markup characters in a title or an information line appear as typed.
QLabel* text(const QString& words, QWidget* parent) {
    auto* label = new QLabel(words, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void colour(QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

// The look's spacing as whole pixels, since layout margins and fixed heights take integers.
int space(double points) {
    return int(std::round(Look::shared().space(points)));
}

// Eases a submenu's rows from one height to another; at the end, `done` runs.
QVariantAnimation* foldRows(QWidget* rows, int from, int to, const QString& name,
                            std::function<void()> done) {
    // As a child of the rows the animation dies with them, so a rebuild in mid-fold leaves nothing
    // that touches deleted rows.
    auto* animation = new QVariantAnimation(rows);
    // The name is how a submenu's click finds a fold that is still running.
    animation->setObjectName(name);
    animation->setDuration(LMMenuEntryView::foldMs);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation->setEasingCurve(easeOut);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // Only the height limit moves: the layout gives the rows no more than this, and what doesn't
    // fit is cut off.
    QObject::connect(animation, &QVariantAnimation::valueChanged, rows,
                     [rows](const QVariant& v) { rows->setMaximumHeight(v.toInt()); });
    QObject::connect(animation, &QVariantAnimation::finished, rows, std::move(done));
    // Set before the start, so that rows unfolding from 0 aren't laid out at full height first.
    rows->setMaximumHeight(from);
    // The animation deletes itself at its end, so the returned pointer holds only while it runs.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

// A line that does nothing when clicked, with a dot, a symbol or nothing before it.
class InfoLine final : public QWidget {
public:
    InfoLine(const LMMenuEntry::Info& info, int depth, QWidget* parent)
        : QWidget(parent)
        , m_info(info) {
        setObjectName(QStringLiteral("menuInfo"));
        auto* row = new QHBoxLayout(this);
        row->setSpacing(8);
        // At depth 2 the line starts at 10 + 2 × 14 = 38.
        row->setContentsMargins(kPadX + depth * kIndent, space(5), kPadX, space(5));
        // The mark keeps its width even when empty, so the texts of lines with and without a mark
        // line up.
        auto* mark = new QWidget(this);
        mark->setFixedWidth(kMark);
        auto* markLayout = new QHBoxLayout(mark);
        markLayout->setContentsMargins(0, 0, 0, 0);
        const bool dark = lmIsDark(parent);
        // A tone wins over a symbol: with both set, only the dot is drawn.
        if (info.tone) {
            m_dot = new LMStatusDot(lmToneColor(*info.tone, dark), 9, mark);
            markLayout->addWidget(m_dot, 0, Qt::AlignCenter);
        } else if (info.symbol) {
            auto* symbol = new QLabel(mark);
            symbol->setObjectName(QStringLiteral("menuInfoSymbol"));
            // A look size of 12 gives 15.6, cut to 15 pixels.
            const double px = Look::shared().size(12) * 1.3;
            symbol->setPixmap(QPixmap::fromImage(
                Symbols::image(lmDrawnSymbol(LMAppSymbols::resolve(info.symbol, QString())),
                               QSize(int(px), int(px)), Look::dimColor().resolve(dark))));
            markLayout->addWidget(symbol, 0, Qt::AlignCenter);
        }
        row->addWidget(mark);
        auto* words = text(info.text, this);
        words->setObjectName(QStringLiteral("menuInfoText"));
        words->setWordWrap(true);
        words->setFont(info.strong ? Look::shared().font(13, QFont::DemiBold) : Look::shared().font(12));
        colour(words, info.strong ? Look::textColor().resolve(dark) : Look::dimColor().resolve(dark));
        // Wrapped text shows at most two lines; with a line spacing of 15 the label stops at 30
        // and the rest is cut.
        words->setMaximumHeight(2 * words->fontMetrics().lineSpacing());
        words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(words, 1);
    }

private:
    LMMenuEntry::Info m_info;
    LMStatusDot* m_dot = nullptr;
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("menuSeparator"));
        // Equal space above and below a line of 1: a scaled space of 5 gives 11.
        setFixedHeight(space(5) * 2 + 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12 * 0.5);
        painter.fillRect(QRectF(6, height() / 2.0, width() - 12, 1), line);
    }
};

} // namespace

// The row's id leads to its app. Both the row's symbol and the app go to the resolver, so either
// one may be missing, but not both.
std::optional<QString> LMMenuEntryView::icon(const LMMenuRow& row) {
    const QString bundle = LMAppSymbols::bundle(row.id);
    if (!row.symbol && bundle.isEmpty()) return std::nullopt;
    return LMAppSymbols::resolve(row.symbol, bundle);
}

// The hint decides whether there is a tip; the words shown are the row's help text. Tiles don't
// come through here and use the help text even without a hint.
std::optional<QString> LMMenuEntryView::tip(const LMMenuRow& row) {
    if (!row.hint) return std::nullopt;
    return row.helpText();
}

LMMenuEntryView::LMMenuEntryView(const LMMenuEntry& entry, const LMMenuEntryContext& context, int depth,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("menuEntry"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool dark = lmIsDark(parent ? parent : this);
    if (const auto* header = entry.as<LMMenuEntry::Header>()) {
        auto* label = text(header->text, this);
        label->setObjectName(QStringLiteral("menuHeader"));
        label->setFont(Look::shared().font(11, QFont::DemiBold));
        colour(label, Look::dimColor().resolve(dark));
        label->setContentsMargins(kPadX, space(6), kPadX, space(2));
        column->addWidget(label);
    } else if (const auto* info = entry.as<LMMenuEntry::Info>()) {
        column->addWidget(new InfoLine(*info, depth, this));
    } else if (const auto* row = entry.as<LMMenuRow>()) {
        // The values follow the order of the struct's fields; the empty one after the depth is the
        // chevron, which only submenu headers have.
        LMMenuButtonContent content{icon(*row),   row->title, row->pill,    row->tone, row->value,
                                    row->enabled, depth,      std::nullopt, tip(*row), {}};
        // The click comes long after this constructor, when the entry passed in may be gone, so
        // the callback keeps its own copy of the row.
        const LMMenuRow copy = *row;
        content.run = [act = context.act, copy] {
            if (act) act(copy);
        };
        column->addWidget(new LMMenuButton(content, this));
    } else if (const auto* toggle = entry.as<LMMenuToggle>()) {
        column->addWidget(new LMMenuToggleRow(*toggle, depth, context.changed, this));
    } else if (const auto* sub = entry.as<LMMenuSub>()) {
        // Without an isOpen callback a submenu counts as closed.
        const bool open = context.isOpen && context.isOpen(sub->id);
        LMMenuButtonContent content{
            sub->symbol,  sub->title,
            sub->pill,    sub->tone,
            std::nullopt, true,
            depth,        open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
            std::nullopt, {}};
        // The header's callback is made before the rows exist, so both share this holder, filled
        // below once the rows are built. It stays null for a closed submenu and turns null again
        // when the rows are deleted.
        const auto shown = std::make_shared<QPointer<QWidget>>();
        content.run = [flip = context.flip, id = sub->id, shown, searching = context.searching] {
            if (!flip) return;
            QWidget* rows = shown->data();
            // With no rows there is nothing to ease away, so a closed submenu flips at once.
            // During a search too: the submenu stays open whatever the flip does, so folding its
            // rows would hide them.
            if (!rows || searching) {
                flip(id);
                return;
            }
            // The rows ease away first; then the submenu folds.
            if (rows->findChild<QVariantAnimation*>(QStringLiteral("menuSubFold"))) return;
            // A second click during the fold has already returned above; two folds could flip
            // twice and leave the submenu open.
            foldRows(rows, rows->height(), 0, QStringLiteral("menuSubFold"), [flip, id] { flip(id); });
        };
        column->addWidget(new LMMenuButton(content, this));
        if (open) {
            auto* rows = new QWidget(this);
            rows->setObjectName(QStringLiteral("menuSubRows"));
            auto* nested = new QVBoxLayout(rows);
            // Each level sits inside the rows of the one above, so the margins add up: a row two
            // levels deep is moved 16 to the right.
            nested->setContentsMargins(8, 0, 0, 0);
            nested->setSpacing(0);
            for (const LMMenuEntry& child : LMMenuModel::normalized(sub->rows))
                nested->addWidget(new LMMenuEntryView(child, context, depth + 1, rows));
            column->addWidget(rows);
            *shown = rows;
            // Just the submenu opened by the last click eases in; others that are open appear at
            // full height. The limit is lifted at the end, or the rows would stay capped at the
            // height they had when the fold began.
            if (context.unfolding && context.unfolding(sub->id))
                foldRows(rows, 0, rows->sizeHint().height(), QStringLiteral("menuSubUnfold"),
                         [rows] { rows->setMaximumHeight(QWIDGETSIZE_MAX); });
        }
    } else if (const auto* tiles = entry.as<LMMenuEntry::Tiles>()) {
        // A tile needs a picture, so one without a symbol or an app gets the placeholder, where a
        // row would go without.
        column->addWidget(new LMMenuTiles(
            tiles->rows, context.act,
            [](const LMMenuRow& r) { return icon(r).value_or(LMAppSymbols::placeholder); },
            [](const LMMenuRow& r) { return r.helpText(); }, this));
    } else if (const auto* chart = entry.as<LMMenuChart>()) {
        column->addWidget(new LMMenuChartView(*chart, this));
    } else {
        // An entry that matched none of the kinds above is drawn as a separator.
        column->addWidget(new Divider(this));
    }
}
