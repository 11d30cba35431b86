/*
 * Shows introduction pages one at a time and moves through them with two buttons. A single index,
 * m_i, drives the view: next() raises it and calls refresh(), which copies the current page's
 * symbol and texts into the widgets, while the dots read the same index through a pointer when
 * they paint. Skip, and Next on the last page, both end in finish(), which stores the seen flag
 * and then runs the callback. A change of look also goes through refresh(), because fonts and
 * colours are set there.
 */
#include "kit/menushell/OnboardingView.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "platform/Defaults.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kSpacing = 16;
constexpr int kPadding = 24;
constexpr int kMaxWidth = 520;
constexpr int kTextWidth = 420;
constexpr double kSymbol = 44;
constexpr int kSymbolFrame = 60;
constexpr double kDot = 7;
constexpr double kDotGap = 6;

// The page's symbol filled with the look's gradient.
class PageSymbol final : public QWidget {
public:
    explicit PageSymbol(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("onboardingSymbol"));
        setFixedHeight(kSymbolFrame);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSymbol(const QString& symbol) {
        m_symbol = symbol;
        update();
    }

protected:
    // Paints the gradient into an offscreen image and keeps it only where the symbol has alpha,
    // since Symbols::image() is asked for one flat colour.
    void paintEvent(QPaintEvent*) override {
        const double dpr = devicePixelRatioF();
        const int px = int(kSymbol * dpr);
        QImage mask = Symbols::image(m_symbol, QSize(px, px), Qt::black);
        // Without a picture the area stays blank, but the fixed height keeps the title in its
        // place.
        if (mask.isNull()) return;
        const bool dark = lmIsDark(this);
        QImage filled(mask.size(), QImage::Format_ARGB32_Premultiplied);
        filled.fill(Qt::transparent);
        {
            QPainter p(&filled);
            QLinearGradient g(QPointF(0, 0), QPointF(px, px));
            g.setColorAt(0, Look::fillColor().resolve(dark));
            g.setColorAt(1, Look::fill2Color().resolve(dark));
            p.fillRect(filled.rect(), g);
            // DestinationIn scales the gradient by the mask's alpha: kept where the symbol is
            // opaque, gone where it is clear, partial along soft edges.
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(0, 0, mask);
        }
        // Set only now, so the steps above work in plain pixels. From here an 88 pixel image at a
        // ratio of 2 counts as 44 points, which the centring below relies on.
        filled.setDevicePixelRatio(dpr);
        QPainter painter(this);
        painter.drawImage(QPointF((width() - kSymbol) / 2, (height() - kSymbol) / 2), filled);
    }

private:
    QString m_symbol;
};

// One circle per page, the current one in the accent colour.
class Dots final : public QWidget {
public:
    // Keeps the address of the index, not a copy, so the int must live as long as this widget
    // paints, and a new value shows only after update().
    Dots(int count, const int* current, QWidget* parent)
        : QWidget(parent)
        , m_count(count)
        , m_current(current) {
        setObjectName(QStringLiteral("onboardingDots"));
        // Gaps lie between the dots only: three pages take 3 × 7 + 2 × 6 = 33 points. The test for
        // 0 avoids a width of -6.
        setFixedSize(QSizeF(count > 0 ? count * kDot + (count - 1) * kDotGap : 0, kDot).toSize());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const bool dark = lmIsDark(this);
        QColor other = palette().color(QPalette::WindowText);
        other.setAlphaF(0.18);
        for (int i = 0; i < m_count; ++i) {
            painter.setBrush(i == *m_current ? Look::accentColor().resolve(dark) : other);
            painter.drawEllipse(QRectF(i * (kDot + kDotGap), 0, kDot, kDot));
        }
    }

private:
    int m_count;
    const int* m_current;
};

// The label starts without a parent and gets one from the layout it is added to. Plain text format
// shows angle brackets in a page's text as they are.
QLabel* plain(const char* name) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

} // namespace

// The dots take the page count from m_pages and the address of m_i, and the symbol takes m_page as
// its parent. Members are initialised in the order the class declares them, so those must stay
// declared first.
LMOnboardingView::LMOnboardingView(const QString& app, QList<LMOnboardingPage> pages,
                                   std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent)
    , m_app(app)
    , m_pages(std::move(pages))
    , m_onFinish(std::move(onFinish))
    , m_page(new QWidget(this))
    , m_symbol(new PageSymbol(m_page))
    , m_title(plain("onboardingTitle"))
    , m_text(plain("onboardingText"))
    , m_dots(new Dots(int(m_pages.size()), &m_i, this))
    , m_skip(new LMButton(LM::t(QStringLiteral("onboarding.skip")), lmSecondary(), this))
    , m_next(new LMButton(QString(), lmPrimary(), this)) {
    setObjectName(QStringLiteral("onboardingView"));
    setMaximumWidth(kMaxWidth);
    m_skip->setObjectName(QStringLiteral("onboardingSkip"));
    m_next->setObjectName(QStringLiteral("onboardingNext"));
    m_next->setShortcut(QKeySequence(Qt::Key_Return));
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(kTextWidth);

    auto* page = new QVBoxLayout(m_page);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(kSpacing);
    page->addWidget(m_symbol);
    page->addWidget(m_title);
    // Centred between stretches rather than by alignment, so the wrapped text gets the height it needs.
    auto* text = new QHBoxLayout;
    text->addStretch(1);
    // A stretch of 100 against 1 on each side gives the text nearly all the width until its
    // maximum of 420 stops it; the side stretches then share the rest.
    text->addWidget(m_text, 100);
    text->addStretch(1);
    m_text->setSizePolicy(LMLayout::wrapping(QSizePolicy::Expanding, QSizePolicy::Preferred));
    page->addLayout(text);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    buttons->addWidget(m_next);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    column->addWidget(m_page);
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addLayout(buttons);

    connect(m_skip, &QAbstractButton::clicked, this, &LMOnboardingView::finish);
    connect(m_next, &QAbstractButton::clicked, this, &LMOnboardingView::next);
    lmFollowLook(this, [this] { refresh(); });
}

void LMOnboardingView::finish() {
    // Always the app's own store, whatever store the app asks `LMOnboarding` about.
    LMOnboarding::done(m_app, Defaults::standard());
    // Runs last because the app removes the view in response; no member may be used after this
    // call.
    if (m_onFinish) m_onFinish();
}

// With three pages, indexes 0 and 1 step forward and index 2 finishes. With no pages the first
// press finishes at once.
void LMOnboardingView::next() {
    if (m_i + 1 < m_pages.size()) {
        ++m_i;
        refresh();
        return;
    }
    finish();
}

void LMOnboardingView::refresh() {
    const bool valid = m_i >= 0 && m_i < m_pages.size();
    m_page->setVisible(valid);
    m_dots->setVisible(!m_pages.isEmpty());
    if (valid) {
        const LMOnboardingPage& page = m_pages.at(m_i);
        static_cast<PageSymbol*>(m_symbol)->setSymbol(page.symbol);
        m_title->setText(page.title);
        m_text->setText(page.text);
        // Fonts are fetched again on each call, which is how a change of look reaches the labels.
        QFont title = Look::shared().font(20, QFont::Bold);
        m_title->setFont(title);
        m_text->setFont(Look::shared().body());
        QPalette p = m_text->palette();
        p.setColor(QPalette::WindowText, LMColor::lmDim().resolve(lmIsDark(this)));
        m_text->setPalette(p);
    }
    // Uses the same test as next(), so the "start" wording appears exactly when the press will
    // finish.
    m_next->setText(LM::t(m_i + 1 < m_pages.size() ? QStringLiteral("onboarding.next")
                                                   : QStringLiteral("onboarding.start")));
    m_skip->setText(LM::t(QStringLiteral("onboarding.skip")));
    // The dots are not told that the index moved, so they need a repaint here.
    m_dots->update();
    updateGeometry();
}
