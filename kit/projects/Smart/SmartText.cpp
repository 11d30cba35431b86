/*
 * Shows a string as read-only, selectable rich text whose height follows its lines. The
 * constructor, setText, setDark and palette or font changes lead to render, which rebuilds the
 * whole document from m_text and the runs that LMSmart::attributed gives. The size hints and
 * heightForWidth then tell the layout the height needed, and a resize pins the minimum height to
 * the text as laid out.
 */
#include "kit/projects/Smart/SmartText.h"

#include "kit/components/Components.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace {
constexpr double kBodySize = 13;
}

LMSmartText::LMSmartText(const QString& text, double size, bool calm, QWidget* parent)
    : QTextEdit(parent)
    , m_text(text)
    , m_size(size)
    , m_calm(calm) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    render();
}

void LMSmartText::setText(const QString& text) {
    m_text = text;
    render();
}

void LMSmartText::setDark(std::optional<bool> dark) {
    m_dark = dark;
    render();
}

void LMSmartText::render() {
    const bool dark = m_dark.value_or(lmIsDark(this));
    QFont body = font();
    body.setPointSizeF(m_size);
    body.setWeight(QFont::Normal);
    QColor ink = palette().color(QPalette::WindowText);
    // A forced appearance may differ from the widget's palette, so the ink is then plain white or
    // black instead of the palette's colour.
    if (m_dark) ink = *m_dark ? QColor(Qt::white) : QColor(Qt::black);
    if (m_calm) ink.setAlphaF(0.6f);

    QTextDocument* doc = document();
    doc->clear();
    doc->setDefaultFont(body);
    QTextCursor cursor(doc);
    QTextCharFormat plain;
    plain.setFont(body);
    plain.setForeground(ink);

    const LMSmart::Runs runs = LMSmart::attributed(m_text);
    qsizetype at = 0;
    // Writes the text from `at` up to `end`, then moves `at` there. For a run at 3 of length 2 in
    // 8 characters it writes 0 to 3 plain, 3 to 5 styled and 5 to 8 plain. Runs must come in order
    // and without overlap.
    auto insert = [&](qsizetype end, const QTextCharFormat& format) {
        if (end > at) cursor.insertText(runs.text.mid(at, end - at), format);
        at = end;
    };
    for (const LMSmart::Run& run : runs.runs) {
        insert(run.start, plain);
        QTextCharFormat format = plain;
        if (run.color)
            if (const std::optional<QColor> c = LMSmart::color(*run.color, dark)) format.setForeground(*c);
        // Bold and semibold runs keep the body style's size whatever the text's own is.
        if (run.weight != LMSmart::Weight::regular) {
            format.setFontPointSize(kBodySize);
            format.setFontWeight(run.weight == LMSmart::Weight::bold ? QFont::Bold : QFont::DemiBold);
        }
        insert(run.start + run.length, format);
    }
    insert(runs.text.size(), plain);
    updateGeometry();
}

int LMSmartText::heightForWidth(int width) const {
    // Measured on a copy, since a trial width set on the shown document would lay out the visible
    // text anew.
    QTextDocument copy;
    copy.setDocumentMargin(0);
    copy.setDefaultFont(document()->defaultFont());
    copy.setHtml(document()->toHtml());
    copy.setTextWidth(width);
    return int(std::ceil(copy.size().height()));
}

QSize LMSmartText::sizeHint() const {
    const int width = std::max(1, this->width());
    return {QTextEdit::sizeHint().width(), heightForWidth(width)};
}

QSize LMSmartText::minimumSizeHint() const {
    return {0, heightForWidth(std::max(1, width()))};
}

void LMSmartText::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) render();
}

void LMSmartText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
    // Read after the new text width is set, and rounded up so that the last line is not cut, as
    // there are no scroll bars.
    setMinimumHeight(int(std::ceil(document()->size().height())));
}
