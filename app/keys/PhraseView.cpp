#include "app/keys/PhraseView.h"

#include "app/common/L10n.h"
#include "app/keys/PhraseModel.h"
#include "app/keys/SaveKeySheet.h"
#include "app/ui/SecretClipboard.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/GlassShape.h"
#include "platform/Symbols.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The words' backdrop: a rounded rectangle with continuous corners in a faint tint of the text colour.
class GridBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        // The fourth hierarchy level (a tenth of the text colour) at half opacity.
        fill.setAlphaF(fill.alphaF() * 0.10F * 0.5F);
        painter.fillPath(GlassShape::roundedRect(10).path(QRectF(rect())), fill);
    }
};

// One numbered piece of the phrase. A word fits its cell; a long piece of a typed password is broken
// anywhere across lines of a cell no wider than its share of the screen, so that all of it shows and
// the view never grows past the screen.
class PieceCell final : public QLabel {
public:
    PieceCell(const QString& text, int widest)
        : QLabel(text)
        , m_widest(widest) {
        setTextFormat(Qt::PlainText);
        // Room between a cell's lines and the next column.
        setContentsMargins(0, 0, 10, 0);
        setMinimumSize(sizeHint());
    }

    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int whole = fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 1;
        const int width = std::clamp(whole, std::min(kNarrowest, m_widest), m_widest);
        const QRect lines =
            fontMetrics().boundingRect(QRect(0, 0, width - m.left() - m.right(), 1 << 20), kFlags, text());
        return {width, lines.height() + m.top() + m.bottom()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // The lines it takes, at its width, go with the font.
        if (event->type() == QEvent::FontChange) setMinimumSize(sizeHint());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(contentsRect(), kFlags | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kFlags = Qt::AlignLeft | Qt::TextWrapAnywhere;
    // Words share one width.
    static constexpr int kNarrowest = 130;
    int m_widest;
};

// The widest a cell may be: its share of the screen's width once the sheet's and the grid's margins
// are taken off.
int widestCell(const QWidget& view) {
    const QScreen* screen = view.screen() ? view.screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() : 1024;
    constexpr int kAround = 2 * 16 + 2 * 24 + 40;
    return std::max(60, (available - kAround) / PhraseGrid::columns);
}

} // namespace

PhraseView::PhraseView(const QString& phrase, QWidget* parent)
    : QWidget(parent)
    , m_phrase(phrase) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* box = new GridBox;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    const QStringList cells = PhraseGrid::cells(phrase);
    const int widest = widestCell(*this);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // A typed password is a phrase of its own: its pieces are shown as typed, whole.
        auto* word = new PieceCell(cells.at(i), widest);
        word->setFont(mono);
        grid->addWidget(word, int(i / PhraseGrid::columns), int(i % PhraseGrid::columns));
    }
    column->addWidget(box, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_copy = new QPushButton;
    buttons->addWidget(m_copy);
    m_save = new QPushButton(localized(QStringLiteral("Сохранить зашифрованным…")));
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_caption = ViewText::secondary({}, true);
    m_caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_caption);

    connect(m_copy, &QPushButton::clicked, this, &PhraseView::copy);
    connect(m_save, &QPushButton::clicked, this, &PhraseView::openSaveSheet);
    paintIcons();
    refresh();
}

void PhraseView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintIcons();
}

void PhraseView::paintIcons() {
    // The symbols take the button text colour of the palette in force.
    const QColor ink = palette().color(QPalette::ButtonText);
    m_copy->setIcon(Symbols::icon(QStringLiteral("doc.on.doc"), ink));
    m_save->setIcon(Symbols::icon(QStringLiteral("lock.doc"), ink));
}

PhraseView::~PhraseView() = default;

void PhraseView::setClipboard(Clipboard* clipboard, std::chrono::milliseconds delay) {
    m_clipboard = clipboard;
    m_delay = delay;
}

void PhraseView::copy() {
    m_copied = true;
    refresh();
    const QPointer<PhraseView> self(this);
    auto cleared = [self] {
        if (!self) return;
        self->m_copied = false;
        self->refresh();
    };
    if (m_clipboard)
        SecretClipboard::copy(*m_clipboard, m_phrase, cleared, m_delay);
    else
        SecretClipboard::copy(m_phrase, cleared);
}

void PhraseView::openSaveSheet() {
    if (m_sheet) return;
    const QPointer<PhraseView> self(this);
    auto* sheet = new SaveKeySheet(
        m_phrase,
        [self](const QString& confirmation) {
            if (!self) return;
            self->m_saved = confirmation;
            self->refresh();
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    sheet->open();
}

void PhraseView::refresh() {
    m_copy->setText(m_copied ? localized(QStringLiteral("Скопировано"))
                             : localized(QStringLiteral("Скопировать")));
    m_caption->setText(
        m_saved.value_or(localized(QStringLiteral("Буфер обмена очистится сам через 60 секунд."))));
}
