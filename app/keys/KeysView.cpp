/*
 * Builds the widgets once, then paints them from a single KeysModel::Form. Clicks and picker
 * choices go to the model, whose changed signal leads back to refresh(), so data goes down through
 * the model and returns through the form. refresh() may run at any time, even while the person
 * scrolls the list or has the picker open, so it compares before it rebuilds either of them.
 */
#include "app/keys/KeysView.h"

#include "app/common/L10n.h"
#include "app/keys/KeysModel.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AccentButton.h"
#include "kit/glass/GlassBackground.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// The model is a child of the view, so Qt deletes it together with the view.
KeysView::KeysView(QWidget* parent)
    : QWidget(parent)
    , m_model(new KeysModel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(ViewText::title(localized(QStringLiteral("Аркел ключей"))));
    column->addWidget(ViewText::secondary(localized(
        QStringLiteral("Все .env и ключи (App Store, Android, сервисы) шифруются и сохраняются вместе "
                       "с ежедневной копией. На новом Маке — «Вернуть все ключи»."))));

    auto* statusRow = new QHBoxLayout;
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    m_backup = new QPushButton(localized(QStringLiteral("Сохранить ключи сейчас")));
    m_backup->setObjectName(QStringLiteral("backUpKeys"));
    statusRow->addWidget(m_backup);
    column->addLayout(statusRow);

    m_list = new QListWidget;
    m_list->setFont(ViewParts::font(ViewParts::TextStyle::captionMono, font()));
    m_list->setMinimumHeight(120);
    // The list is for reading; no code here acts on a selected path.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    column->addWidget(m_list, 1);

    auto* box = new QWidget;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 14, 16, 14);
    boxColumn->setSpacing(8);
    auto* placeRow = new QHBoxLayout;
    placeRow->setSpacing(10);
    auto* placeLabel = new QLabel(localized(QStringLiteral("Место")));
    placeLabel->setTextFormat(Qt::PlainText);
    placeRow->addWidget(placeLabel);
    m_place = new QComboBox;
    m_place->setFixedWidth(260);
    placeRow->addWidget(m_place);
    m_restore = new AccentButton(localized(QStringLiteral("Вернуть все ключи")));
    placeRow->addWidget(m_restore);
    m_spinner = new QProgressBar;
    // Equal ends of the range turn the bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(48, 8);
    placeRow->addWidget(m_spinner);
    placeRow->addStretch(1);
    boxColumn->addLayout(placeRow);
    m_note = ViewText::secondary({}, true);
    m_note->setObjectName(QStringLiteral("note"));
    boxColumn->addWidget(m_note);
    column->addWidget(glassCard(box));

    connect(m_model, &KeysModel::changed, this, &KeysView::refresh);
    // Draws again without a model signal, since form() is worked out afresh from the engine's
    // settings and run on each call.
    everyMinute(this, [this] { refresh(); });
    connect(m_backup, &QPushButton::clicked, m_model, &KeysModel::backUp);
    // Dropping the task does not stop the restore: a QCoro coroutine runs on without its handle,
    // and its outcome comes back through the form.
    connect(m_restore, &QPushButton::clicked, this, [this] { (void)m_model->restore(); });
    // activated fires for the person's choice and not for setCurrentIndex, so refresh() can move
    // the picker without calling choose() again.
    connect(m_place, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_place->itemData(index);
        m_model->choose(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    refresh();
}

KeysView::~KeysView() = default;

void KeysView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever a hidden view reappears; the flag keeps the search to one
    // per view.
    if (m_started) return;
    m_started = true;
    (void)m_model->show();
}

void KeysView::refresh() {
    const KeysModel::Form f = m_model->form();
    m_status->setText(f.status);
    QStringList shown;
    for (int i = 0; i < m_list->count(); ++i)
        shown.append(m_list->item(i)->text());
    // Rebuilding an unchanged list would lose its scroll position.
    if (shown != f.paths) {
        m_list->clear();
        m_list->addItems(f.paths);
    }
    // Refilled only when the places changed, so that an open picker stays open.
    QList<std::pair<QString, QUuid>> entries;
    for (int i = 0; i < m_place->count(); ++i)
        entries.append({m_place->itemText(i), m_place->itemData(i).toUuid()});
    // Title and id are both compared, in order, so a renamed or moved place refills the picker
    // too.
    if (entries != f.places) {
        m_place->clear();
        for (const auto& [name, id] : f.places)
            m_place->addItem(name, id);
    }
    // Needed after a refill, because the first item added to an empty combo box becomes current by
    // itself; -1 shows no choice.
    m_place->setCurrentIndex(f.placeIndex);
    m_backup->setEnabled(f.backupEnabled);
    m_restore->setEnabled(f.restoreEnabled);
    m_spinner->setVisible(f.spinner);
    m_note->setText(f.note);
}
