/*
 * Draws the list of environment keys and the sheet that shows where one of them is used. Both
 * widgets keep their state in a model and redraw on its signals. In the view, refresh updates the
 * access line, the message and which parts are visible, while rebuild recreates the rows when the
 * list model resets. A press on a row's search button stores the entry as the model's usage, and
 * openSheet turns that into a sheet; closing the sheet clears it again.
 */
#include "app/envvault/EnvView.h"

#include "app/common/L10n.h"
#include "app/ui/ViewParts.h"
#include "kit/components/Layouts.h"
#include "kit/glass/GlassBackground.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

// A scroll area whose content shows the window behind it.
QScrollArea* clearScrollArea(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    // Set after setWidget, which turns it on: the glass card or the sheet behind shows through.
    content->setAutoFillBackground(false);
    return area;
}

} // namespace

EnvUsageSheet::EnvUsageSheet(const EnvEntry& entry, QWidget* parent)
    : QDialog(parent)
    , m_model(entry) {
    setModal(true);
    setWindowTitle(m_model.title());
    setFixedSize(560, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(new InkLabel(m_model.title(), TextStyle::headline));

    // Adds a row with the label on the left and a value on the right that can be selected and
    // copied.
    const auto pair = [&](const QString& label, const QString& value) {
        auto* row = new QHBoxLayout;
        row->addWidget(new InkLabel(label));
        row->addStretch(1);
        auto* shown = new InkLabel(value, TextStyle::body, Ink::secondary);
        shown->setSelectable();
        row->addWidget(shown);
        column->addLayout(row);
    };
    if (entry.docSection) pair(localized(QStringLiteral("Раздел ДОСТУПЫ.md")), *entry.docSection);
    if (const std::optional<QString> source = m_model.source())
        pair(localized(QStringLiteral("Откуда взято")), *source);

    auto* heading = new InkLabel(localized(QStringLiteral("Файлы проектов")), TextStyle::subheadline);
    heading->setBold(true);
    column->addWidget(heading);

    // The searching row, the "none" line and the list are all built here, and refresh decides
    // which of them show.
    m_searching = new QWidget;
    auto* searching = new QHBoxLayout(m_searching);
    searching->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as the length of the search is not
    // known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    searching->addWidget(spinner);
    searching->addWidget(new InkLabel(localized(QStringLiteral("Ищу в проектах…"))));
    searching->addStretch(1);
    column->addWidget(m_searching);

    m_none =
        new InkLabel(localized(QStringLiteral("В проектах не встречается")), TextStyle::body, Ink::secondary);
    column->addWidget(m_none);
    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    m_rows->addStretch(1);
    m_list = clearScrollArea(rows);
    column->addWidget(m_list, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(localized(QStringLiteral("Закрыть")));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    column->addLayout(bottom);

    connect(&m_model, &EnvUsageModel::changed, this, &EnvUsageSheet::refresh);
    // Called once by hand, since no signal has come yet: it hides the "none" line and the list
    // until there is a result.
    refresh();
}

void EnvUsageSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again, for instance after being hidden; the
    // flag keeps the search to one run per sheet.
    if (m_started) return;
    m_started = true;
    // The model goes with the sheet, and the search's end finds it gone.
    (void)m_model.search();
}

// The file list has three states: not set while the search runs, set but empty when nothing was
// found, and filled. The first shows the spinner, the second the "none" line.
void EnvUsageSheet::refresh() {
    const std::optional<QStringList>& files = m_model.files();
    m_searching->setVisible(!files);
    m_none->setVisible(files && files->isEmpty());
    // The list is visible for an empty result too, where it has no rows but still takes up the
    // free height.
    m_list->setVisible(files.has_value());
    if (!files) return;
    LMLayout::clear(m_rows);
    for (const QString& file : *files) {
        auto* path = new InkLabel(file, TextStyle::captionMono);
        path->setSelectable();
        m_rows->addWidget(path);
    }
    // The rows were cleared, so the stretch goes in again after them; it keeps a short list at the
    // top.
    m_rows->addStretch(1);
}

EnvView::EnvView(QWidget* parent)
    : EnvView(concealedCopy, EnvBridge::shared(), parent) {}

// Builds the fixed parts once; what changes later is reached through the member pointers, so these
// have to be set before the first rebuild and refresh.
EnvView::EnvView(SecretCopy copy, EnvBridge& bridge, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(copy), bridge) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(new InkLabel(localized(QStringLiteral("Вельта")), TextStyle::title));
    auto* about =
        new InkLabel(localized(QStringLiteral("Ключи и файлы для помощников. Значения лежат только в "
                                              "Связке ключей этого Мака и на экран не выводятся.")),
                     TextStyle::body, Ink::secondary);
    about->setWordWrap(true);
    column->addWidget(about);

    auto* access = new QHBoxLayout;
    m_accessSymbol = new SymbolLabel(QStringLiteral("lock"), 18, Ink::green);
    access->addWidget(m_accessSymbol);
    m_accessText = new InkLabel(QString());
    access->addWidget(m_accessText);
    access->addStretch(1);
    m_close = new QPushButton(localized(QStringLiteral("Закрыть доступ")));
    connect(m_close, &QPushButton::clicked, this, [this] { m_model.closeAccess(); });
    access->addWidget(m_close);
    column->addLayout(access);

    auto* sections = new QWidget;
    m_sections = new QVBoxLayout(sections);
    m_sections->setContentsMargins(14, 12, 14, 12);
    m_sections->setSpacing(6);
    m_card = glassCard(clearScrollArea(sections));
    // The card adds no margin of its own; the sections inside bring theirs, and the scroll area
    // reaches the card's edge.
    m_card->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_card, 1);
    m_empty = new InkLabel(localized(QStringLiteral("Записей нет. Добавьте их командой arkel import-env.")),
                           TextStyle::body, Ink::secondary);
    column->addWidget(m_empty);
    // Takes the card's place when there are no entries: with the card hidden, this blank widget
    // fills the height and the header stays at the top.
    m_emptySpace = new QWidget;
    m_emptySpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(m_emptySpace, 1);
    m_message = new InkLabel(QString(), TextStyle::caption, Ink::secondary);
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    connect(&m_model, &EnvViewModel::changed, this, &EnvView::refresh);
    // The access state can change with time alone, without a signal. The tick runs refresh and not
    // rebuild, so the rows stay in place.
    everyMinute(this, [this] { refresh(); });
    connect(&m_model.list(), &QAbstractItemModel::modelReset, this, &EnvView::rebuild);
    // A reset that came before the connection above would have gone unseen, so the rows are built
    // once by hand.
    rebuild();
    refresh();
}

// Reloads at every show, so changes made while the tab was hidden turn up. openSheet then shows a
// usage that was set in the meantime, and does nothing if there is none.
void EnvView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.reload();
    openSheet();
}

void EnvView::refresh() {
    const bool open = m_model.open();
    m_accessSymbol->setSymbol(m_model.accessSymbol(), open ? Ink::orange : Ink::green);
    m_accessText->setText(m_model.accessText());
    m_close->setVisible(open);
    const bool empty = m_model.entries().isEmpty();
    m_card->setVisible(!empty);
    m_empty->setVisible(empty);
    m_emptySpace->setVisible(empty);
    m_message->setVisible(m_model.message().has_value());
    // Without a message the label is emptied as well as hidden, so no old text is left in it.
    m_message->setText(m_model.message().value_or(QString()));
}

// Recreates every row from the list's sections. The list supplies titles and captions, while the
// entry behind a row is looked up by its key.
void EnvView::rebuild() {
    LMLayout::clear(m_sections);
    for (const ListSection& section : m_model.list().sections()) {
        auto* heading = new InkLabel(section.title, TextStyle::caption, Ink::secondary);
        heading->setBold(true);
        m_sections->addWidget(heading);
        for (const ListRow& listed : section.rows) {
            const std::optional<EnvEntry> entry = m_model.entry(listed.key);
            // A row whose key has no entry any more is left out, as its buttons would have nothing
            // to act on.
            if (!entry) continue;
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 2, 0, 2);
            line->setSpacing(10);
            line->addWidget(new SymbolLabel(entry->kind == EnvEntry::Kind::file ? QStringLiteral("doc")
                                                                                : QStringLiteral("key"),
                                            18, Ink::secondary),
                            0, Qt::AlignVCenter);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(new InkLabel(listed.title, TextStyle::mono));
            texts->addWidget(new InkLabel(listed.caption, TextStyle::caption, Ink::secondary));
            line->addLayout(texts);
            line->addStretch(1);
            auto* copy = symbolButton(localized(QStringLiteral("Скопировать")), QStringLiteral("doc.on.doc"));
            // The lambda holds its own copy of the entry, because `entry` ends with this pass of
            // the loop and the click comes later.
            connect(copy, &QPushButton::clicked, this, [this, e = *entry] { (void)m_model.copy(e); });
            line->addWidget(copy);
            auto* where = symbolButton(localized(QStringLiteral("Где используется")),
                                       QStringLiteral("magnifyingglass"));
            connect(where, &QPushButton::clicked, this, [this, e = *entry] {
                // The usage has to be set first, since openSheet reads it from the model.
                m_model.setUsage(e);
                openSheet();
            });
            line->addWidget(where);
            m_sections->addWidget(row);
        }
    }
    m_sections->addStretch(1);
}

// Does nothing while a sheet exists. `m_sheet` is a QPointer and turns null when the sheet is
// deleted, which lets the next one open.
void EnvView::openSheet() {
    if (m_sheet || !m_model.usage()) return;
    m_sheet = new EnvUsageSheet(*m_model.usage(), this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Without this the usage would outlive the sheet, and the next show event would open it again.
    connect(m_sheet, &QDialog::finished, this, [this] { m_model.setUsage(std::nullopt); });
    // open returns at once, unlike exec, so the view's timers and signals go on as usual.
    m_sheet->open();
}
