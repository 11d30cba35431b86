/*
 * Shows the state of pairing with a phone and keeps it in a single window. The view rebuilds all
 * its content from the model at each changed signal, while a one-second timer rewrites just the
 * countdown text. The window's controller holds the model, starts it when the window is shown and
 * stops it when the window closes, by whatever way. After a successful pairing the window closes
 * by itself.
 */
#include "kit/devices/PairWindow.h"

#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/components/Skins.h"
#include "kit/devices/ViewParts.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"
#include "platform/Clock.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The width of the content; the two side margins of 20 make the view 400 wide.
constexpr int viewWidth = 360;
const QColor orange(0xFF, 0x95, 0x00);
const QColor green(0x34, 0xC7, 0x59);

QColor secondaryInk(const QWidget* widget) {
    return LMInk(LMHierarchy::secondary).foreground({lmIsDark(widget), false}, widget->palette());
}

// The label has no parent yet; the layout it is added to gives it one. The weight is set on a copy
// of the font, so the size from caption stays.
QLabel* text(const QString& words, double points, QFont::Weight weight = QFont::Normal,
             std::optional<QColor> color = std::nullopt, bool wrap = false) {
    QLabel* label = LMDeviceParts::caption(words, points, color, false, wrap);
    QFont font = label->font();
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// The QR tile: white, rounded, veiled while entry is closed; a faint placeholder without a code.
class QrTile final : public QWidget {
public:
    QrTile(std::optional<QImage> code, bool veiled)
        : m_code(std::move(code))
        , m_veiled(veiled) {
        // The code's 244 plus a margin of 12 on both sides.
        setFixedSize(268, 268);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF tile = rect();
        // Without a code there is nothing to veil, so m_veiled plays no part here.
        if (!m_code) {
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.06);
            painter.fillPath(lmRounded(tile, 18), fill);
            return;
        }
        // The tile is drawn off screen first, because the blur needs tile and code together as one
        // image.
        QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            // Lives in its own block: the painter has to end before the picture is blurred or
            // drawn.
            QPainter inner(&picture);
            inner.setRenderHint(QPainter::Antialiasing);
            inner.fillPath(lmRounded(tile, 18), Qt::white);
            // Hard module edges: no smoothing.
            inner.drawImage(QRectF(12, 12, 244, 244), *m_code);
        }
        if (m_veiled) {
            painter.setOpacity(0.45);
            painter.drawImage(0, 0, lmBlurred(picture, 11));
        } else {
            painter.drawImage(0, 0, picture);
        }
    }

private:
    std::optional<QImage> m_code;
    bool m_veiled;
};

} // namespace

// The model is borrowed, not owned: the view reads it at every rebuild and tick.
LMPairView::LMPairView(LMPairModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_column(new QVBoxLayout(this)) {
    m_column->setContentsMargins(20, 20 + 22, 20, 20);
    m_column->setSpacing(13);
    setFixedWidth(viewWidth + 40);
    connect(model, &LMPairModel::changed, this, &LMPairView::rebuild);
    // Builds the first content by hand, as changed tells of later changes only.
    rebuild();
    m_tick = Clock::shared().after(
        std::chrono::seconds(1), [this] { tick(); }, Clock::Repeat::repeating);
}

LMPairView::~LMPairView() = default;

QString LMPairView::countdown() const {
    return m_countdown ? m_countdown->text() : QString();
}

// Touches the label's text alone, so the ticking does not rebuild the view. It does nothing until
// there are a countdown label and data.
void LMPairView::tick() {
    if (!m_countdown || !m_model->data()) return;
    // Whole seconds, cut towards zero: 59 900 ms left shows as 59.
    const qint64 left = Clock::shared().now().msecsTo(m_model->data()->expires) / 1000;
    m_countdown->setText(m_model->text().left + QLatin1Char(' ') + LMPair::clock(left));
}

// Throws the old widgets away and builds new ones, so a pointer to a child must not be relied on
// across a call. A finished pairing shows the confirmation alone; otherwise the order is code,
// status, address and code digits, notes, advice and phones, each part shown when the model has
// it.
void LMPairView::rebuild() {
    LMLayout::clear(m_column);
    const LMPairText& t = m_model->text();
    const QColor dim = secondaryInk(this);

    if (m_model->connected()) {
        m_column->addStretch(1);
        auto* mark = new QLabel;
        QImage symbol = lmIcon(QStringLiteral("checkmark.circle.fill"), {76, 76});
        {
            // The confirmation is green whatever the accent.
            QPainter tint(&symbol);
            // SourceIn keeps the symbol's alpha and replaces its colour, so the green fill takes
            // the symbol's shape.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(symbol.rect(), green);
        }
        mark->setPixmap(QPixmap::fromImage(symbol));
        m_column->addWidget(mark, 0, Qt::AlignHCenter);
        m_column->addWidget(text(t.connected, 22, QFont::Bold), 0, Qt::AlignHCenter);
        m_column->addWidget(text(*m_model->connected(), 14, QFont::Normal, dim), 0, Qt::AlignHCenter);
        m_column->addStretch(1);
        // Gives the stretches above and below some room, so the confirmation stands in the middle
        // of a tall window.
        setMinimumHeight(420);
        return;
    }
    // Takes back the height set for the confirmation, which would otherwise remain when the view
    // returns to the code.
    setMinimumHeight(0);
    const std::optional<LMPairData>& data = m_model->data();

    // The QR block, with the Allow button over it while entry is closed.
    auto* block = new QWidget;
    // Tile and button share cell 0, 0 of the grid, which lets them overlap; the button is added
    // later and so lies on top.
    auto* stack = new QGridLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    // Without data there is no code and no veil, which gives the faint placeholder.
    stack->addWidget(new QrTile(data ? LMPair::qr(data->link) : std::nullopt, data && !data->on), 0, 0,
                     Qt::AlignCenter);
    if (data && !data->on) {
        auto* over = new QWidget;
        auto* overColumn = new QVBoxLayout(over);
        overColumn->setSpacing(7);
        // While a request is under way the button shows dots and is disabled, so a second click
        // cannot send another.
        auto* allow = new QPushButton(m_model->allowing() ? QStringLiteral("…") : t.allow);
        allow->setIcon(QIcon(QPixmap::fromImage(lmIcon(QStringLiteral("touchid"), {16, 16}))));
        allow->setEnabled(!m_model->allowing());
        allow->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: white; border-radius: 16px; padding: 10px 20px;"
                " font-weight: 600; }")
                .arg(m_model->accent().name()));
        connect(allow, &QPushButton::clicked, m_model, &LMPairModel::tapAllow);
        allow->setObjectName(QStringLiteral("allow"));
        overColumn->addWidget(allow, 0, Qt::AlignHCenter);
        QLabel* why = text(t.allowWhy, 11, QFont::Normal, std::nullopt, true);
        why->setAlignment(Qt::AlignCenter);
        why->setFixedWidth(250);
        // A solid ground keeps the small text readable over the blurred code.
        why->setStyleSheet(
            QStringLiteral("background: palette(window); border-radius: 9px; padding: 3px 7px;"));
        overColumn->addWidget(why, 0, Qt::AlignHCenter);
        stack->addWidget(over, 0, 0, Qt::AlignCenter);
    }
    m_column->addWidget(block, 0, Qt::AlignHCenter);

    // The status line.
    const auto [status, good] = LMPair::status(data, t, Clock::shared().now());
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addStretch(1);
    // Orange stands for every status that is not good, the missing data included, whenever
    // LMPair::status says so.
    statusRow->addWidget(new LMStatusDot(good ? green : orange, 8));
    QLabel* statusText = text(status, 13, QFont::Medium);
    statusText->setObjectName(QStringLiteral("status"));
    statusRow->addWidget(statusText);
    statusRow->addStretch(1);
    m_column->addLayout(statusRow);

    // Address, code and countdown appear only while entry is open.
    if (data && data->on) {
        auto* codes = new QHBoxLayout;
        auto* left = new QVBoxLayout;
        left->setSpacing(1);
        left->addWidget(text(t.address, 10.5, QFont::Normal, dim));
        // A dash holds the place when the address is not known.
        QLabel* address = text(data->addr.value_or(QStringLiteral("—")), 13, QFont::DemiBold);
        address->setObjectName(QStringLiteral("address"));
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        left->addWidget(address);
        codes->addLayout(left);
        codes->addStretch(1);
        auto* right = new QVBoxLayout;
        right->setSpacing(1);
        right->addWidget(text(t.code, 10.5, QFont::Normal, dim), 0, Qt::AlignRight);
        QLabel* code = text(data->code, 21, QFont::Bold, m_model->accent());
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        right->addWidget(code, 0, Qt::AlignRight);
        codes->addLayout(right);
        m_column->addLayout(codes);

        auto* timing = new QHBoxLayout;
        // Starts empty; the tick call below fills it at once, or it would stay blank until the
        // next second.
        m_countdown = text({}, 12, QFont::Normal, dim);
        timing->addWidget(m_countdown);
        timing->addStretch(1);
        auto* fresh = new QPushButton(t.newCode);
        fresh->setFlat(true);
        fresh->setIcon(QIcon(QPixmap::fromImage(lmIcon(QStringLiteral("arrow.clockwise"), {14, 14}))));
        fresh->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; }")
                                 .arg(m_model->accent().name()));
        connect(fresh, &QPushButton::clicked, m_model, &LMPairModel::tapNew);
        timing->addWidget(fresh);
        m_column->addLayout(timing);
        tick();
    }
    // Shown whether entry is open or closed.
    if (data && !data->note.isEmpty()) m_column->addWidget(text(data->note, 11, QFont::Normal, dim, true));
    // Advice needs a slow pairing, open entry and at least one line; a closed entry shows none
    // even if the model is slow.
    if (m_model->slow() && data && data->on && !data->help.isEmpty()) {
        // One label per line of advice, each wrapping on its own.
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("advice"));
        // The selector names the box, because QLabel is a QFrame too and a plain QFrame rule would
        // paint every line inside as well.
        box->setStyleSheet(
            QStringLiteral("QFrame#advice { background: rgba(255,149,0,33); border-radius: 10px; }"));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(9, 9, 9, 9);
        lines->setSpacing(4);
        for (const QString& line : data->help) {
            QLabel* label = text(line, 11, QFont::Normal, std::nullopt, true);
            label->setObjectName(QStringLiteral("adviceLine"));
            lines->addWidget(label);
        }
        m_column->addWidget(box);
    }
    // The divider and heading come with the list, so an empty list leaves no trace.
    if (data && !data->phones.isEmpty()) {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        m_column->addWidget(line);
        m_column->addWidget(text(t.phones, 10.5, QFont::Normal, dim));
        for (const LMPairPhone& phone : data->phones) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* icon = new QLabel;
            icon->setPixmap(QPixmap::fromImage(lmIcon(QStringLiteral("iphone"), {12, 12})));
            row->addWidget(icon);
            row->addWidget(text(phone.name, 12.5));
            row->addStretch(1);
            row->addWidget(text(phone.detail, 11, QFont::Normal, dim));
            m_column->addLayout(row);
        }
    }
    // Fits the view to its new content; the frame's fixed-size layout then follows.
    adjustSize();
}

LMPairWindow& LMPairWindow::shared() {
    // Never deleted, so one controller serves the whole run of the program.
    static LMPairWindow* const instance = new LMPairWindow;
    return *instance;
}

LMPairWindow::LMPairWindow() = default;

LMPairWindow::~LMPairWindow() {
    if (m_win) delete m_win;
}

bool LMPairWindow::isOpen() const {
    // A window that exists but is hidden does not count as open; show replaces such a window.
    return m_win && m_win->isVisible();
}

namespace {

// Tells its controller when it closes, for whatever reason.
class PairFrame final : public QWidget {
public:
    explicit PairFrame(std::function<void()> closed)
        : m_closed(std::move(closed)) {}

protected:
    // The callback leads to LMPairWindow::closed, so the title bar's button and a close from code
    // end in the same clean-up.
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (m_closed) m_closed();
    }

private:
    std::function<void()> m_closed;
};

} // namespace

// Brings an open window to the front, or builds a new one around the model. With a window already
// open the model and appearance passed in are ignored, and onTop alone is applied.
void LMPairWindow::show(std::shared_ptr<LMPairModel> model, std::optional<LMColorScheme> appearance,
                        bool onTop) {
    if (isOpen()) {
        m_win->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        // Changing a window flag hides the widget in Qt, so it has to be shown again.
        m_win->show();
        m_win->raise();
        m_win->activateWindow();
        return;
    }
    // A window that is there but hidden goes first, with its model stopped.
    if (m_win) close();
    // Set after the old window is closed, since closed resets m_model and would drop the new one.
    m_model = std::move(model);
    auto* frame = new PairFrame([this] { closed(); });
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setWindowTitle(m_model->text().title);
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    frame->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    frame->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    lmLook(frame, true, appearance);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    // The window follows the view's size as its content changes.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(new LMPairView(m_model.get()));
    m_win = frame;
    const QPointer<LMPairWindow> self(this);
    // Set before start, so a pairing that completes early is not missed.
    m_model->setOnConnected([self] {
        if (!self) return;
        // The 2.2 seconds leave time to see the confirmation. The timer is kept in m_autoClose,
        // where closed can drop it.
        self->m_autoClose = Clock::shared().after(std::chrono::milliseconds(2200), [self] {
            if (self) self->close();
        });
    });
    m_model->start();
    frame->show();
    frame->raise();
    frame->activateWindow();
}

// Closing normally sends the close event, which runs closed and empties both members, so the check
// after it finds nothing left to do.
void LMPairWindow::close() {
    if (!m_win) return;
    m_win->close();
    // A window never shown gets no close event.
    if (m_model || m_win) closed();
}

// May run twice for one window: the second time the members are empty and nothing happens. The
// model is stopped before it is let go, as others may share it and keep it alive.
void LMPairWindow::closed() {
    if (m_model) m_model->stop();
    m_model.reset();
    m_autoClose.reset();
    // Deferred, because this may run inside the frame's own closeEvent, where deleting it at once
    // would pull the object from under the running handler.
    if (m_win) m_win->deleteLater();
    m_win = nullptr;
}
