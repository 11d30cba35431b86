/*
 * Joins a text field, a magnifier and a clear button into one bar that reports its text. Typing,
 * `setQuery` and the clear button meet in the field's `textChanged`, which shows or hides the
 * button and then emits `queryChanged`. A second callback, tied to the look, draws the symbols
 * again and renews the font and placeholder.
 */
#include "kit/menushell/MenuSearchBar.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

LMMenuSearchBar::LMMenuSearchBar(bool live, QWidget* parent)
    : QWidget(parent)
    , m_live(live)
    , m_field(new QLineEdit(this))
    , m_clear(new QToolButton(this)) {
    setObjectName(QStringLiteral("menuSearch"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_field->setObjectName(QStringLiteral("menuSearchField"));
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    m_clear->setObjectName(QStringLiteral("menuSearchClear"));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    // The field starts empty and has sent no `textChanged` yet, so the button is hidden by hand.
    m_clear->setVisible(false);
    if (!live) m_field->setFocusPolicy(Qt::NoFocus);

    auto* glass = new QLabel(this);
    glass->setObjectName(QStringLiteral("menuSearchGlass"));
    auto* row = new QHBoxLayout(this);
    // The bar's own padding inside its 4-point margins left and right and 6 below.
    row->setContentsMargins(4 + 8, 6, 4 + 8, 6 + 6);
    row->setSpacing(6);
    row->addWidget(glass);
    row->addWidget(m_field, 1);
    row->addWidget(m_clear);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        emit queryChanged(text);
    });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_field->clear(); });
    lmFollowLook(this, [this, glass] {
        const bool dark = lmIsDark(this);
        const double dpr = devicePixelRatioF();
        // Counted in device pixels: a size of 13 at ratio 2 gives 33.8, cut to 33.
        const int px = int(Look::shared().size(13) * 1.3 * dpr);
        QImage g =
            Symbols::image(QStringLiteral("magnifyingglass"), QSize(px, px), Look::dimColor().resolve(dark));
        // Tells Qt the picture is already scaled; without it, it would show twice as large at
        // ratio 2.
        g.setDevicePixelRatio(dpr);
        glass->setPixmap(QPixmap::fromImage(g));
        QImage x = Symbols::image(QStringLiteral("xmark.circle.fill"), QSize(px, px),
                                  Look::faintColor().resolve(dark));
        x.setDevicePixelRatio(dpr);
        m_clear->setIcon(QIcon(QPixmap::fromImage(x)));
        m_field->setFont(Look::shared().font(13));
        m_field->setPlaceholderText(LM::t(QStringLiteral("menu.search")));
        update();
    });
}

QString LMMenuSearchBar::query() const {
    return m_field->text();
}

void LMMenuSearchBar::setQuery(const QString& query) {
    // Setting equal text would still move the cursor to the end and drop the undo history.
    if (m_field->text() != query) m_field->setText(query);
}

void LMMenuSearchBar::focus() {
    // `NoFocus` stops only clicks and Tab, not `setFocus`, so the bar's own flag is tested here
    // too.
    if (m_live) m_field->setFocus(Qt::OtherFocusReason);
}

// The fill leaves out the 4 points at each side and 6 below that the layout adds to its padding,
// so the two must change together: a bar of 300 by 40 gets a fill of 292 by 34.
void LMMenuSearchBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor raised = Look::raisedColor().resolve(lmIsDark(this));
    // Multiplying keeps the colour's own transparency: 0.8 becomes 0.44.
    raised.setAlphaF(raised.alphaF() * 0.55);
    // Radius 8 whatever the look's corner scale.
    painter.fillPath(lmRounded(QRectF(rect()).adjusted(4, 0, -4, -6), 8), raised);
}
