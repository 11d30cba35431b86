/*
 * Shows the system figures of one shared reader in two forms: a full panel of cards and a compact
 * line whose popover holds such a panel. Neither form updates widgets in place: on a change of the
 * reader or of the look, rebuild() clears the view's layout and fills it again from the current
 * figures. Each view tells the reader when it is shown and hidden, and the two calls have to
 * balance. The figures are read only after live() has said yes; otherwise the views show why there
 * are none. The helpers at the top make the labels and icons, with the colours settled at build
 * time, so a change of look needs the rebuild too.
 */
#include "kit/stats/SystemStatsViews.h"

#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/components/Skins.h"
#include "kit/components/Sparkline.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "platform/Symbols.h"

#include <QContextMenuEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Both tests count: figures that are present but no longer fresh are treated as none, so a view
// gives the reason instead of old numbers. The views dereference stats() only after this returned
// true.
bool live(const LMSystemStatsReader& r) {
    return r.stats() && r.fresh();
}

QColor secondary(const QWidget* w) {
    return LMInk(LMHierarchy::secondary).foreground({lmIsDark(w), false}, w->palette());
}

QColor primary(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// Changes a copy of the label's palette in the one role that text is drawn with, so its other
// roles stay as they were. The colour does not follow a later change of look; the next rebuild
// makes a new label with a new colour.
void colour(QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

QLabel* oneLine(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be drawn as
    // rich text instead of literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Never cut: the label takes its full width.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

// A title that gives way to the value beside it: cut with "…" when the row is short of room.
QLabel* elided(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new LMElidedLabel(text, parent);
    label->setFont(font);
    return label;
}

// A text wrapped to the width it gets, over at most `maxLines` lines: the last one shown ends in "…"
// when the text goes on, never cut inside a line.
class LinesLabel final : public QLabel {
public:
    LinesLabel(const QString& text, int maxLines, QWidget* parent)
        : QLabel(text, parent)
        , m_maxLines(maxLines) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setSizePolicy(LMLayout::wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred));
    }
    // The lines as shown at `width`, the last one elided when the text does not fit.
    QStringList lines(int width) const { return lmWrappedLines(text(), font(), width, m_maxLines); }
    // An empty text still takes one line. The line spacing is multiplied before rounding up, so
    // fractions add up first: three lines at 12.4 need 37.2 and get 38.
    int heightForWidth(int width) const override {
        return int(std::ceil(QFontMetricsF(font()).lineSpacing() * qMax(1, int(lines(width).size()))));
    }
    // The height belongs to the width the label has now, so this hint is only as current as the
    // last resize.
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), heightForWidth(width())}; }
    // A minimum width of zero lets a narrow card squeeze the text; it then wraps into more lines
    // or ends in "…".
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).lineSpacing()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // What is shown, for assistive technology and the tests; the whole text stays the label's.
        setProperty("shownLines", lines(width()));
        // The cards' layouts do not ask for a height at a width: the lines' height is asked for here.
        if (const int h = heightForWidth(width()); minimumHeight() != h) setMinimumHeight(h);
    }
    // The base class is not called, since it would draw the whole text and ignore the line limit.
    // The lines come from the same lines() that the height is counted from, so both agree on how
    // many there are.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const int step = QFontMetrics(font()).lineSpacing();
        int y = 0;
        for (const QString& line : lines(width())) {
            painter.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += step;
        }
    }

private:
    int m_maxLines;
};

QLabel* symbolLabel(const QString& symbol, double size, const QColor& c, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal scale = parent ? parent->devicePixelRatioF() : 1;
    // The image is made in device pixels and then marked with the ratio, so it shows at its
    // logical size and stays sharp. At size 13 and ratio 2 it is 26 pixels wide and fills a label
    // of 13. The ratio is read once, when the label is built.
    const int px = int(std::ceil(size * scale));
    QPixmap pixmap = QPixmap::fromImage(Symbols::image(symbol, QSize(px, px), c));
    pixmap.setDevicePixelRatio(scale);
    label->setPixmap(pixmap);
    label->setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    return label;
}

// A good level keeps the ordinary text colour, so a coloured value stands out as one that is not
// good.
QColor valueColour(LMStatLevel level, const QWidget* w) {
    return level == LMStatLevel::good ? primary(w) : lmStatLevelColor(level);
}

QString key(const char* k) {
    return LMStatStrings::t(QString::fromLatin1(k));
}

// The heaviest processes: a name and the whole part of its load; one whose load has no whole number is
// left out.
QString topLine(const QVector<LMSystemStats::Proc>& top) {
    QStringList parts;
    // Only the first three entries are looked at, in the order given. One that is skipped below is
    // not replaced by the fourth, so the line may name fewer than three.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, top.size()); ++i) {
        const double cpu = top[i].cpu;
        // Converting NaN, an infinity or a value beyond the range of qint64 is undefined
        // behaviour, so these are dropped before the cast. The upper bound is 2^63, the first
        // double too large for the type.
        if (!std::isfinite(cpu) || cpu >= 9223372036854775808.0 || cpu <= -9223372036854775809.0) continue;
        // The cast cuts the fraction off and does not round: 12.9 shows as 12% and 0.4 as 0%.
        parts.append(top[i].name + QLatin1Char(' ') + QString::number(qint64(cpu)) + QLatin1Char('%'));
    }
    // An empty result tells the caller to add no label, rather than a heading with nothing after
    // it.
    if (parts.isEmpty()) return {};
    return key("stats.top") + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// Counts a view in with the reader while it is on screen, once however often it is shown.
void count(LMSystemStatsReader& r, bool& counted, bool shown) {
    // Qt can send a show event to a view that already counts, for instance when its window is
    // restored. The flag keeps retain() and release() in pairs: show, show, hide gives one retain
    // and one release.
    if (counted == shown) return;
    counted = shown;
    if (shown)
        r.retain();
    else
        r.release();
}

// Rebuilds `view` on every change of the reader's published state and of the look.
template <typename View> void follow(LMSystemStatsReader& r, View* view) {
    // The view is the context object of each connection, so Qt drops them when the view is
    // destroyed and the lambda cannot reach a dead view.
    for (auto signal : {&LMSystemStatsReader::statsChanged, &LMSystemStatsReader::freshChanged,
                        &LMSystemStatsReader::itemsChanged})
        QObject::connect(&r, signal, view, [view] { view->rebuild(); });
    lmFollowLook(view, [view] { view->rebuild(); });
}

} // namespace

// ---- the dot ----

LMStatDot::LMStatDot(QColor color, double size, QWidget* parent)
    : QWidget(parent)
    , m_color(color) {
    setFixedSize(int(std::round(size)), int(std::round(size)));
    setAttribute(Qt::WA_TranslucentBackground);
    // The effect draws past the dot's fixed size without enlarging the room the dot takes in a
    // layout. With no offset the glow spreads evenly to all sides. The widget takes ownership of
    // the effect.
    auto* glow = new QGraphicsDropShadowEffect(this);
    QColor shadow = color;
    shadow.setAlphaF(0.6);
    glow->setColor(shadow);
    glow->setBlurRadius(6);
    glow->setOffset(0, 0);
    setGraphicsEffect(glow);
}

// Static, so a dot can be drawn with any painter without making a widget; the glow is not part of
// it. The saved state gives the caller its own pen, brush and hints back.
void LMStatDot::paint(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(rect);
    QColor ring = Qt::white;
    ring.setAlphaF(0.6);
    painter.setPen(QPen(ring, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so half a point inwards keeps the whole ring inside
    // `rect`. In a rectangle 8 wide the path runs from 0.5 to 7.5 and the stroke covers 0 to 8.
    painter.drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

void LMStatDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_color);
}

// ---- the card ----

LMStatCard::LMStatCard(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 9, 9, 9);
    // Adding the content to the layout makes it a child of the card, which then deletes it. card()
    // relies on this, as it creates the content without a parent.
    layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    lmFollowLook(this);
}

void LMStatCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const QPainterPath shape = lmRounded(r, 12);
    painter.save();
    // The clip keeps the material out of the corners. It is lifted again before the outline is
    // drawn, so that the clip's edge does not cut into the line. The outline's radius is 11.5
    // because it runs half a point inside the shape of radius 12, which keeps the two corners
    // concentric.
    painter.setClipPath(shape);
    LMVisualEffect::paint(painter, r, lmIsDark(this));
    painter.restore();
    QColor line = primary(this);
    line.setAlphaF(0.08);
    painter.setPen(QPen(line, 1));
    painter.setBrush(Qt::NoBrush);
    // Inside the edge: half a point in.
    painter.drawPath(lmRounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
}

// ---- the panel ----

SystemStatsPanel::SystemStatsPanel(QWidget* parent)
    : QWidget(parent)
    , r(LMSystemStatsReader::shared())
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(8);
    follow(r, this);
}

void SystemStatsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    count(r, m_counted, true);
}

void SystemStatsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    count(r, m_counted, false);
}

// Builds one card from top to bottom: icon, title and value, then the chart if there is enough
// history, then the explanation. Colours are taken from the panel, because the new widgets are not
// in it yet. The frame is returned without a parent and gets one when rebuild() adds the grid to
// the panel's column.
QWidget* SystemStatsPanel::card(LMStatItem item, const LMSystemStats& s,
                                const QVector<std::optional<double>>* series, std::optional<double> top) {
    const Look& look = Look::shared();
    const LMStatLevel level = LMStatFormat::level(item, s);
    const QString explanation = LMStatFormat::explain(item, s);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    const QFont caption = look.font(LMTokens::font::caption);
    head->addWidget(
        symbolLabel(LMStatItems::symbol(item), QFontMetricsF(caption).height(), secondary(this), content));
    // The title gives way first; the value only when it alone is wider than the card.
    auto* title = elided(LMStatItems::title(item), caption, content);
    // With its own width ignored and the row's only stretch, the title gets just what the icon and
    // the value leave over.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    colour(title, secondary(this));
    head->addWidget(title, 1);
    // Some cards are placed whether or not their figure is known; without a value they show a
    // dash.
    QLabel* value = elided(LMStatFormat::value(item, s).value_or(QStringLiteral("—")),
                           look.font(15, QFont::DemiBold, LMFontDesign::rounded), content);
    value->setObjectName(QStringLiteral("statValue"));
    colour(value, valueColour(level, this));
    head->addWidget(value);
    column->addLayout(head);

    if (series) {
        // Gaps in the history are dropped and their neighbours move together: 40, none, 42 becomes
        // 40, 42. A line needs two points, so with a single known value the card has no chart.
        QVector<double> values;
        for (const std::optional<double>& v : *series)
            if (v) values.append(*v);
        if (values.size() >= 2) {
            // Below a good level the chart takes the same colour as the value above it; at a good
            // level it uses the accent colour.
            const QColor ink = level == LMStatLevel::good ? Look::accentColor().resolve(lmIsDark(this))
                                                          : lmStatLevelColor(level);
            auto* chart = new LMSparkline(values, top, ink, content);
            chart->setFixedHeight(22);
            column->addWidget(chart);
        }
    }

    auto* note = new LinesLabel(explanation, 3, content);
    note->setObjectName(QStringLiteral("statExplanation"));
    note->setFont(look.font(10));
    colour(note, secondary(this));
    column->addWidget(note);

    auto* frame = new LMStatCard(content);
    // The grid's two columns share the width evenly, whatever the cards hold.
    frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    frame->setObjectName(QStringLiteral("statCard-") + LMStatItems::id(item));
    // The note shows at most three lines, so the tooltip carries the explanation in full.
    frame->setToolTip(explanation);
    return frame;
}

void SystemStatsPanel::rebuild() {
    LMLayout::clear(m_column);
    // Emptied together with the layout, because its length decides the grid cell of the next card.
    // When the reader is not live the method returns early and cards() stays empty.
    m_cards.clear();
    const Look& look = Look::shared();

    auto* header = new QHBoxLayout;
    // Cut with "…" only where the row has no room for it beside the button: never under the dot.
    QLabel* title = elided(key("stats.title"), look.font(15, QFont::DemiBold), this);
    title->setObjectName(QStringLiteral("statsTitle"));
    header->addWidget(title);
    header->addStretch(1);
    if (live(r)) {
        const LMSystemStats& s = *r.stats();
        header->addWidget(new LMStatDot(lmStatLevelColor(s.worst()), 8, this));
        // The first alert is shown in its own words and wins over the level. Only without alerts
        // does the worst level choose between the two fixed texts.
        const QString status = s.alerts && !s.alerts->isEmpty() ? s.alerts->front()
                               : s.worst() == LMStatLevel::good ? key("stats.ok")
                                                                : key("stats.attention");
        // The monitor app's own words may run long: they give way before the title does.
        QLabel* line = elided(status, look.font(LMTokens::font::caption), this);
        line->setObjectName(QStringLiteral("statsStatus"));
        colour(line, secondary(this));
        header->addWidget(line);
    }
    auto* open = new LMButton(key("stats.open"), lmSecondary(), this);
    open->setObjectName(QStringLiteral("statsOpen"));
    connect(open, &QAbstractButton::clicked, this, [] { LMSystemStatsReader::openMonitor(); });
    header->addWidget(open);
    m_column->addLayout(header);

    if (!live(r)) {
        const bool installed = LMSystemStatsReader::monitorInstalled();
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 8, 0, 8);
        box->setSpacing(6);
        auto* why = new QLabel(key(installed ? "stats.notrunning" : "stats.notinstalled"), this);
        why->setObjectName(QStringLiteral("statsWhy"));
        why->setFont(look.body());
        colour(why, secondary(this));
        box->addWidget(why);
        // Only an installed monitor can be launched from here; otherwise the reason stands alone.
        // The button in the header is there in both cases.
        if (installed) {
            auto* launch = new LMButton(key("stats.launch"), lmPrimary(), this);
            launch->setObjectName(QStringLiteral("statsLaunch"));
            connect(launch, &QAbstractButton::clicked, this, [] { LMSystemStatsReader::openMonitor(); });
            box->addWidget(launch, 0, Qt::AlignLeft);
        }
        m_column->addLayout(box);
        m_column->addStretch(1);
        return;
    }

    const LMSystemStats& s = *r.stats();
    // Without a history the series pointers below are null, and card() then leaves the chart out.
    // They point into the history and are used only during this call: the chart is given a list of
    // its own.
    const std::optional<LMSystemStats::Series>& h = s.history;
    // One row of the table below, whose order is the order of the cards. `shown` drops a card for
    // which this machine reports nothing, and `top` is handed on to the chart, empty where there
    // is no fixed value to give.
    struct Place {
        LMStatItem item;
        bool shown;
        const QVector<std::optional<double>>* series;
        std::optional<double> top;
    };
    // The fan chart's `top` is the maximum of the fastest fan, so it can differ between machines,
    // unlike the constants in the other rows.
    const std::optional<LMSystemStats::Fan> fastest = s.fastestFan();
    const Place places[] = {
        {LMStatItem::cpu, true, h ? &h->cpu : nullptr, 100},
        {LMStatItem::temp, true, h ? &h->temp : nullptr, 110},
        {LMStatItem::memory, true, h ? &h->mem : nullptr, 100},
        {LMStatItem::swap, true, h ? &h->swap : nullptr, std::nullopt},
        {LMStatItem::fan, s.fans && !s.fans->isEmpty(), h ? &h->fan : nullptr,
         fastest ? std::optional(fastest->max) : std::nullopt},
        {LMStatItem::gpu, s.gpu.has_value(), h ? &h->gpu : nullptr, 100},
        {LMStatItem::battery, s.battery.has_value(), nullptr, std::nullopt},
        {LMStatItem::net, true, nullptr, std::nullopt},
        {LMStatItem::studio, s.studioCount() > 0 || s.claudeTotal.value_or(0) > 0, nullptr, std::nullopt},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 10);
    grid->setColumnMinimumWidth(1, 10);
    for (const Place& p : places) {
        if (!p.shown) continue;
        // Counts the cards placed so far, not the table rows, so a hidden card leaves no gap. With
        // no fans the gpu card follows four others: `at` is 4, which is row 2, column 0.
        const int at = int(m_cards.size());
        grid->addWidget(card(p.item, s, p.series, p.top), at / 2, at % 2);
        m_cards.append(p.item);
    }
    m_column->addLayout(grid);

    if (s.topCPU && !s.topCPU->isEmpty()) {
        const QString text = topLine(*s.topCPU);
        // The list can hold processes and still give no text, when none of the loads looked at
        // could be shown.
        if (!text.isEmpty()) {
            auto* top = new QLabel(text, this);
            top->setObjectName(QStringLiteral("statsTop"));
            top->setTextFormat(Qt::PlainText);
            top->setWordWrap(true);
            top->setFont(look.font(LMTokens::font::caption));
            colour(top, secondary(this));
            // Caps the wrapped text at two lines, rounded up: a spacing of 13.2 gives 26.4 and so
            // 27.
            top->setMaximumHeight(int(std::ceil(QFontMetricsF(top->font()).lineSpacing() * 2)));
            m_column->addWidget(top);
        }
    }
    // Takes up the spare height, so the cards stay together at the top when the panel is taller
    // than they need.
    m_column->addStretch(1);
}

// ---- the compact line ----

SystemStatsMini::SystemStatsMini(double size, bool icons, Fit fit, QWidget* parent)
    : QWidget(parent)
    , r(LMSystemStatsReader::shared())
    , m_size(size)
    , m_showIcons(icons && fit == Fit::full)
    , m_fit(fit)
    , m_row(new QHBoxLayout(this)) {
    setAccessibleName(key("stats.title"));
    follow(r, this);
}

// Ends in one of three ways: the reason when the reader is not live, the dot alone with everything
// in its tooltip, or the dot followed by the values. An open popover is not part of this row, so
// it survives the rebuild; its panel follows the reader by itself.
void SystemStatsMini::rebuild() {
    LMLayout::clear(m_row);
    const Look& look = Look::shared();
    m_row->setAlignment(Qt::AlignVCenter);
    if (!live(r)) {
        const char* k = LMSystemStatsReader::monitorInstalled() ? "stats.notrunning" : "stats.notinstalled";
        m_row->setSpacing(5);
        const int margin = m_fit == Fit::dot ? 4 : 0;
        m_row->setContentsMargins(margin, margin, margin, margin);
        m_row->addWidget(new LMStatDot(LMStatColor::idle(), 7, this));
        if (m_fit != Fit::dot) {
            // The short text has a key of its own, made by adding a suffix: "stats.notrunning"
            // becomes "stats.notrunning.short". Both reasons therefore need a ".short" entry among
            // the strings.
            const QString shown = m_fit == Fit::shortForm
                                      ? LMStatStrings::t(QString::fromLatin1(k) + QStringLiteral(".short"))
                                      : key(k);
            QLabel* label = oneLine(shown, look.font(m_size), this);
            label->setObjectName(QStringLiteral("statsState"));
            colour(label, secondary(this));
            m_row->addWidget(label);
        }
        // The tooltip has the full reason in every form, and for the dot it is the only place
        // where the reason can be read.
        setToolTip(key(k));
        return;
    }
    const LMSystemStats& s = *r.stats();
    if (m_fit == Fit::dot) {
        m_row->setContentsMargins(4, 4, 4, 4);
        m_row->addWidget(new LMStatDot(lmStatLevelColor(s.worst()), 7, this));
        // The dot has no room for figures, so the chosen items go into the tooltip, one per line;
        // an item without a value gets no line.
        QStringList lines;
        for (const LMStatItem item : r.items())
            if (const std::optional<QString> value = LMStatFormat::value(item, s))
                lines.append(LMStatItems::title(item) + QStringLiteral(": ") + *value);
        setToolTip(lines.join(QLatin1Char('\n')));
        return;
    }
    // An earlier rebuild may have left the reason for missing numbers here, and it would otherwise
    // stay after the figures are back.
    setToolTip(QString());
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(7);
    m_row->addWidget(new LMStatDot(lmStatLevelColor(s.worst()), 7, this));
    for (const LMStatItem item : r.items()) {
        const std::optional<QString> value = LMStatFormat::value(item, s);
        // A chosen item without a value takes no room in the line, unlike a card in the panel,
        // which shows a dash.
        if (!value) continue;
        auto* group = new QWidget(this);
        group->setObjectName(QStringLiteral("statGroup-") + LMStatItems::id(item));
        group->setToolTip(LMStatItems::title(item) + QStringLiteral(": ") + LMStatFormat::explain(item, s));
        // Clicks on a group belong to the line.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* parts = new QHBoxLayout(group);
        parts->setContentsMargins(0, 0, 0, 0);
        parts->setSpacing(2);
        // Icons appear only in the full form: the constructor turns them off for the other two,
        // whatever its `icons` argument says.
        if (m_showIcons) {
            QLabel* icon = symbolLabel(LMStatItems::symbol(item), m_size - 1, secondary(this), group);
            icon->setObjectName(QStringLiteral("statIcon"));
            parts->addWidget(icon);
        }
        QLabel* label = oneLine(*value, look.font(m_size, QFont::Medium), group);
        label->setObjectName(QStringLiteral("statValue"));
        colour(label, valueColour(LMStatFormat::level(item, s), this));
        parts->addWidget(label);
        m_row->addWidget(group);
    }
}

// Asking for the state it already has does nothing, so a second popover is not opened over the
// first.
void SystemStatsMini::setOpen(bool open) {
    if (open == m_open) return;
    m_open = open;
    if (!open) {
        if (m_popover) m_popover->close();
        return;
    }
    auto* popup = new QWidget(this, Qt::Popup);
    // Closing destroys the popover, which resets m_open through the connection below and clears
    // the guarded pointer. Without this attribute a click outside would only hide it, and the line
    // would still count as open.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    lmLook(popup, true);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new SystemStatsPanel(popup);
    layout->addWidget(panel);
    popup->setFixedWidth(400);
    // Closing the popover by itself (a click outside, Escape) closes it here too.
    connect(popup, &QObject::destroyed, this, [this] { m_open = false; });
    m_popover = popup;
    popup->adjustSize();
    // Under the line's bottom edge, centred on it.
    const QPoint anchor = mapToGlobal(QPoint(width() / 2, height()));
    popup->move(anchor.x() - popup->width() / 2, anchor.y());
    popup->show();
}

// Shows the choice of items as it is now, with a checkmark on the chosen ones. A menu already made
// is not updated by a later toggle, so a new one is made for each opening.
QMenu* SystemStatsMini::makeMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const LMStatItem item : LMStatItems::allCases()) {
        QAction* action = menu->addAction(LMStatItems::title(item));
        if (r.items().contains(item))
            action->setIcon(Symbols::icon(QStringLiteral("checkmark"), primary(this)));
        action->setData(LMStatItems::id(item));
        // The item is captured by value, because the loop variable is gone by the time the action
        // is triggered.
        connect(action, &QAction::triggered, this, [this, item] { r.toggle(item); });
    }
    menu->addSeparator();
    QAction* open = menu->addAction(key("stats.open"));
    connect(open, &QAction::triggered, this, [] { LMSystemStatsReader::openMonitor(); });
    return menu;
}

// Only the left button toggles the popover. Other buttons go to the base class, and the menu comes
// through its own event.
void SystemStatsMini::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setOpen(!m_open);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SystemStatsMini::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu(this);
    // popup() returns at once, so the menu must outlive this method and lives on the heap. It
    // deletes itself on closing; otherwise each opening would leave another menu with the line
    // until the line is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void SystemStatsMini::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    count(r, m_counted, true);
}

void SystemStatsMini::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The popover is a window of its own and would stay on screen after the line is hidden. Its
    // panel is counted separately and releases the reader through its own hide event.
    if (m_popover) m_popover->close();
    count(r, m_counted, false);
}
