#include "app/places/SourcesView.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/places/PlacesModel.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/GlassBackground.h"
#include "platform/FileDialogs.h"
#include "platform/Paths.h"
#include "platform/Symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

QString kindSymbol(SourceKind kind) {
    return kind == SourceKind::code ? QStringLiteral("chevron.left.forwardslash.chevron.right")
                                    : QStringLiteral("doc.on.doc");
}

} // namespace

SourcesView::SourcesView(QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new InkLabel(localized(QStringLiteral("Что копировать")), TextStyle::title));
    header->addStretch(1);
    auto* add = new QPushButton(localized(QStringLiteral("Добавить папку…")));
    add->setObjectName(QStringLiteral("addFolder"));
    add->setObjectName(QStringLiteral("addFolder"));
    connect(add, &QPushButton::clicked, this, &SourcesView::add);
    header->addWidget(add);
    column->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    listColumn->addLayout(m_rows);
    listColumn->addStretch(1);
    scroll->setWidget(list);
    // The scroll area paints what it holds; the window's background shows through instead.
    list->setAutoFillBackground(false);
    column->addWidget(glassCard(scroll, 12), 1);

    // The engine's fixed exclusions, named as they are in every language.
    column->addWidget(new InkLabel(QStringLiteral("node_modules, .next, build, DerivedData, Pods…"),
                                   TextStyle::caption, Ink::secondary));

    connect(&Engine::shared(), &Engine::settingsChanged, this, &SourcesView::refresh);
    refresh();
}

QList<QWidget*> SourcesView::rows() const {
    QList<QWidget*> list;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget* row = m_rows->itemAt(i)->widget()) list.append(row);
    return list;
}

void SourcesView::add() {
    const QPointer<SourcesView> self(this);
    const QStringList chosen = FileDialogs::chooseFolders(this, {.multiple = true, .canCreate = false});
    if (!self || chosen.isEmpty()) return;
    appendSources(Engine::shared(), chosen);
}

QWidget* SourcesView::makeRow(const QUuid& id) {
    auto* row = new QWidget;
    row->setProperty("sourceId", id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 4, 10, 4);
    auto* enabled = new QCheckBox;
    enabled->setObjectName(QStringLiteral("enabled"));
    connect(enabled, &QCheckBox::toggled, this,
            [id](bool on) { setSourceEnabled(Engine::shared(), id, on); });
    layout->addWidget(enabled);
    auto* symbol = new SymbolLabel(QStringLiteral("doc.on.doc"), 18);
    symbol->setObjectName(QStringLiteral("symbol"));
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new InkLabel(QString(), TextStyle::headline);
    name->setObjectName(QStringLiteral("name"));
    texts->addWidget(name);
    auto* path = new InkLabel(QString(), TextStyle::captionMono, Ink::secondary);
    path->setObjectName(QStringLiteral("path"));
    path->setElide(Qt::ElideMiddle);
    texts->addWidget(path);
    layout->addLayout(texts, 1);
    auto* kind = new QComboBox;
    kind->setObjectName(QStringLiteral("kind"));
    kind->addItem(localized(QStringLiteral("Код (каждые 2 часа)")), rawValue(SourceKind::code));
    kind->addItem(localized(QStringLiteral("Файлы (раз в сутки)")), rawValue(SourceKind::files));
    kind->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(kind, &QComboBox::activated, this, [id](int index) {
        setSourceKind(Engine::shared(), id, index == 0 ? SourceKind::code : SourceKind::files);
    });
    layout->addWidget(kind);
    auto* trash = new QPushButton;
    trash->setObjectName(QStringLiteral("trash"));
    trash->setFlat(true);
    trash->setIcon(Symbols::icon(QStringLiteral("trash"), palette().color(QPalette::WindowText)));
    trash->setAccessibleName(localized(QStringLiteral("Удалить")));
    connect(trash, &QPushButton::clicked, this, [id] { removeSource(Engine::shared(), id); });
    layout->addWidget(trash);
    return row;
}

void SourcesView::refresh() {
    const QList<Source>& sources = Engine::shared().settings().sources;
    QMap<QUuid, QWidget*> keep;
    for (const Source& source : sources) {
        QWidget* row = m_byId.take(source.id);
        if (!row) row = makeRow(source.id);
        keep.insert(source.id, row);
    }
    // A removed row may be the sender of the change being handled: it leaves once that is done.
    for (QWidget* gone : std::as_const(m_byId)) {
        gone->hide();
        m_rows->removeWidget(gone);
        gone->deleteLater();
    }
    m_byId = keep;
    for (int i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        QWidget* row = m_byId.value(source.id);
        if (m_rows->indexOf(row) != i) {
            m_rows->removeWidget(row);
            m_rows->insertWidget(i, row);
        }
        auto* enabled = row->findChild<QCheckBox*>(QStringLiteral("enabled"));
        const QSignalBlocker block(enabled);
        enabled->setChecked(source.enabled);
        // Read out as what it switches: "Включено: Projects".
        enabled->setAccessibleName(localized(QStringLiteral("Включено")) + QStringLiteral(": ") +
                                   Paths::lastComponent(source.path));
        row->findChild<SymbolLabel*>(QStringLiteral("symbol"))
            ->setSymbol(kindSymbol(source.kind), Ink::primary);
        row->findChild<InkLabel*>(QStringLiteral("name"))->setText(Paths::lastComponent(source.path));
        row->findChild<InkLabel*>(QStringLiteral("path"))->setText(source.path);
        row->findChild<InkLabel*>(QStringLiteral("path"))->setToolTip(source.path);
        row->findChild<QComboBox*>(QStringLiteral("kind"))
            ->setCurrentIndex(source.kind == SourceKind::code ? 0 : 1);
    }
}
