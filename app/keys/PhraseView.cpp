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
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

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
    for (qsizetype i = 0; i < cells.size(); ++i) {
        auto* word = new QLabel(cells.at(i));
        // A typed password is a phrase of its own: its pieces are shown as typed.
        word->setTextFormat(Qt::PlainText);
        word->setFont(mono);
        // Words share one width; a longer piece of a typed password widens its column, so that what
        // is written down is the whole of it.
        word->setMinimumSize(word->sizeHint().expandedTo(QSize(130, 0)));
        word->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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
