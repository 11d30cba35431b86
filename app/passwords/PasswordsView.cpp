/*
 * Lays out the passwords page and keeps it in step with its `PasswordsModel`. The constructor
 * builds the fixed widgets once; from then on clicks, keys and typing go to the model, and its
 * `changed` signal brings `refresh`, which rewrites what is shown from the model's state. The
 * detail, the editor and the generator are made only when needed and report back through
 * callbacks. The page itself keeps no copy of the logins or of the selection.
 */
#include "app/passwords/PasswordsView.h"

#include "app/common/L10n.h"
#include "app/passwords/GeneratorSheet.h"
#include "app/passwords/LoginDetail.h"
#include "app/passwords/LoginEditor.h"
#include "app/ui/ViewParts.h"
#include "kit/components/Layouts.h"
#include "kit/glass/AccentButton.h"
#include "kit/glass/GlassBackground.h"
#include "platform/Clipboard.h"
#include "platform/Symbols.h"
#include "platform/Uuid.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

// Draws a section heading small and secondary, a row as its title over its caption, and every row of
// the chosen login highlighted.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Works inside one save and restore of the painter, since the view uses the same painter for
    // the rows that follow; the early return for a heading therefore restores it too.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QPalette& palette = option.palette;
        // One pixel is left free above and below, so the highlights of two neighbouring rows stand
        // two pixels apart.
        const QRect box = option.rect.adjusted(6, 1, -6, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (index.data(SectionListModel::HeadingRole).toBool()) {
            QFont heading = ViewParts::font(TextStyle::caption, option.font);
            heading.setBold(true);
            painter->setFont(heading);
            painter->setPen(ViewParts::color(Ink::secondary, palette));
            painter->drawText(box.adjusted(6, 0, 0, -2), Qt::AlignLeft | Qt::AlignBottom,
                              index.data().toString());
            painter->restore();
            return;
        }
        // Asked of the model, not of the view's selection state: the list runs with `NoSelection`,
        // so that state is never set.
        const bool chosen = index.data(SectionListModel::ChosenRole).toBool();
        if (chosen) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.color(QPalette::Highlight));
            painter->drawRoundedRect(box, 6, 6);
        }
        const QColor ink =
            chosen ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
        // On the highlight the caption takes the title's ink, because the secondary colour is
        // meant for the plain background.
        const QColor dim = chosen ? ink : ViewParts::color(Ink::secondary, palette);
        const QRect text = box.adjusted(8, 3, -8, -3);
        const QFontMetrics bodyMetrics(option.font);
        painter->setFont(option.font);
        painter->setPen(ink);
        // Title and caption share one rectangle, one at its top and one at its bottom. They stay
        // apart only because `sizeHint` makes the row tall enough, so margins here and heights
        // there must change together.
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop,
                          bodyMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        const QFont caption = ViewParts::font(TextStyle::caption, option.font);
        painter->setFont(caption);
        painter->setPen(dim);
        painter->drawText(
            text, Qt::AlignLeft | Qt::AlignBottom,
            QFontMetrics(caption).elidedText(index.data(SectionListModel::CaptionRole).toString(),
                                             Qt::ElideRight, text.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int body = QFontMetrics(option.font).height();
        const int caption = QFontMetrics(ViewParts::font(TextStyle::caption, option.font)).height();
        // The spare height falls mostly above the heading, which is drawn at the bottom, and so
        // sets it off from the section before.
        if (index.data(SectionListModel::HeadingRole).toBool()) return {option.rect.width(), caption + 12};
        // The margins in `paint` take 8 of the 10 extra pixels. With a body font 17 high and a
        // caption 13 high the row is 40, the text area 32, and 2 remain between the two lines.
        return {option.rect.width(), body + caption + 10};
    }
};

// A borderless button that is as tall as the wrapping label inside it.
class TipButton final : public QPushButton {
public:
    // The text sits in a label because a `QPushButton` does not wrap its own. The button's text
    // therefore stays empty, and the accessible name has to be given separately.
    explicit TipButton(const QString& text) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
        setSizePolicy(LMLayout::wrapping(QSizePolicy::Expanding, QSizePolicy::Preferred));
        m_label = new InkLabel(text, TextStyle::body);
        m_label->setWordWrap(true);
        // Lets the mouse through to the button, so a click or hover on the words counts as one on
        // the button.
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* inside = new QHBoxLayout(this);
        inside->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        inside->addWidget(m_label);
    }

    QSize sizeHint() const override { return m_label->sizeHint() + QSize(2 * kMargin, 2 * kMargin); }
    // Zero width lets the column shrink freely; the height follows the present width, so wrapped
    // lines are not cut off.
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The margins come off the width before the label is asked and go back onto its height: at
        // 200 wide the label wraps at 196 and 4 pixels are added. The floor of 1 keeps a width of
        // 4 or less from giving the label zero or a negative number.
        return m_label->heightForWidth(std::max(width - 2 * kMargin, 1)) + 2 * kMargin;
    }

private:
    static constexpr int kMargin = 2;
    InkLabel* m_label;
};

} // namespace

// Ties the page to the process-wide vault and the system clipboard. All building happens in the
// constructor below, which works with whatever it is given; a vault passed there must outlive the
// page.
PasswordsView::PasswordsView(QWidget* parent)
    : PasswordsView(PasswordVault::shared(), concealedCopy, Clipboard::system(), parent) {}

PasswordsView::PasswordsView(PasswordVault& vault, SecretCopy copy, const Clipboard& clipboard,
                             QWidget* parent)
    : QWidget(parent)
    , m_model(vault)
    , m_copy(std::move(copy))
    , m_clipboard(clipboard) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new InkLabel(localized(QStringLiteral("Пароли")), TextStyle::title));
    header->addStretch(1);
    m_generatorButton = symbolButton(localized(QStringLiteral("Генератор")), QStringLiteral("dice"));
    m_generatorButton->setObjectName(QStringLiteral("openGenerator"));
    connect(m_generatorButton, &QPushButton::clicked, this, &PasswordsView::openGenerator);
    header->addWidget(m_generatorButton);
    m_clipboardButton =
        symbolButton(localized(QStringLiteral("Из буфера")), QStringLiteral("doc.on.clipboard"));
    m_clipboardButton->setObjectName(QStringLiteral("fromClipboard"));
    m_clipboardButton->setToolTip(
        localized(QStringLiteral("Скопировали пароль на сайте — нажмите, и он сразу ляжет в новую запись")));
    connect(m_clipboardButton, &QPushButton::clicked, this, &PasswordsView::fromClipboard);
    header->addWidget(m_clipboardButton);
    m_add = new AccentButton(localized(QStringLiteral("Добавить")));
    m_add->setObjectName(QStringLiteral("add"));
    m_add->setIcon(Symbols::icon(QStringLiteral("plus"), Qt::white));
    connect(m_add, &QPushButton::clicked, this, [this] { openEditor(PasswordsModel::newLogin()); });
    header->addWidget(m_add);
    column->addLayout(header);

    auto* warning = new QWidget;
    auto* warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(14, 10, 14, 10);
    warningRow->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 18, Ink::red), 0,
                          Qt::AlignTop);
    // Left empty here, like the other changing texts: `refresh` fills them and decides which cards
    // are visible.
    m_damagedText = new InkLabel(QString(), TextStyle::body, Ink::red);
    m_damagedText->setObjectName(QStringLiteral("damagedText"));
    m_damagedText->setWordWrap(true);
    warningRow->addWidget(m_damagedText, 1);
    m_damaged = glassCard(warning);
    m_damaged->setObjectName(QStringLiteral("damaged"));
    column->addWidget(m_damaged);

    auto* advice = new QWidget;
    auto* adviceColumn = new QVBoxLayout(advice);
    adviceColumn->setContentsMargins(14, 10, 14, 10);
    adviceColumn->setSpacing(4);
    auto* adviceHead = new QHBoxLayout;
    adviceHead->addWidget(new SymbolLabel(QStringLiteral("lightbulb"), 16, Ink::primary));
    m_adviceHeading = new InkLabel(QString(), TextStyle::headline);
    adviceHead->addWidget(m_adviceHeading, 1);
    adviceColumn->addLayout(adviceHead);
    // The rows have a layout of their own so that `refresh` can empty it without touching the
    // heading.
    m_adviceRows = new QVBoxLayout;
    m_adviceRows->setSpacing(2);
    adviceColumn->addLayout(m_adviceRows);
    m_advice = glassCard(advice);
    m_advice->setObjectName(QStringLiteral("advice"));
    column->addWidget(m_advice);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(localized(QStringLiteral("Поиск: сайт, название или логин")));
    connect(m_search, &QLineEdit::textChanged, &m_model, &PasswordsModel::setQuery);
    column->addWidget(m_search);

    auto* main = new QHBoxLayout;
    main->setSpacing(12);
    m_list = new QTreeView;
    m_list->setObjectName(QStringLiteral("list"));
    // The view does not take ownership; the list model belongs to `m_model`.
    m_list->setModel(&m_model.listModel());
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    // Sections cannot be folded by the user, who would have no arrow to open them again.
    m_list->setItemsExpandable(false);
    m_list->setIndentation(0);
    // The view's own selection could not follow a login that appears in several rows. The current
    // index still moves with the keys, and the choice is taken from that.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    // Headings are lower than login rows, so the view must ask for each row's height.
    m_list->setUniformRowHeights(false);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->expandAll();
    // A reset makes the view forget what was expanded, and every section would stay closed without
    // this.
    connect(&m_model.listModel(), &QAbstractItemModel::modelReset, m_list, &QTreeView::expandAll);
    // A click or the arrow keys choose; the model marks every row of the chosen login.
    const auto choose = [this](const QModelIndex& index) {
        // A row whose key is no UUID chooses nothing. The comparison drops the second call when
        // one click raises both signals below.
        if (const std::optional<QUuid> id = parseUuid(m_model.listModel().keyAt(index)))
            if (id != m_model.selected()) m_model.select(*id);
    };
    // A click on the row that is already current does not raise `currentChanged`; this connection
    // catches it, for instance after the choice was moved elsewhere by an advice row.
    connect(m_list, &QTreeView::clicked, this, choose);
    // The selection model comes into being with `setModel`, so this has to follow it; setting
    // another model later would need a new connection.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, choose);
    auto* listCard = glassCard(m_list);
    listCard->layout()->setContentsMargins(4, 8, 4, 8);
    listCard->setMinimumWidth(240);
    listCard->setMaximumWidth(300);
    main->addWidget(listCard, 0);

    auto* pane = new QWidget;
    // Holds the placeholder and, once a login is chosen, its detail; `refresh` shows one of them
    // and hides the other.
    m_pane = new QVBoxLayout(pane);
    m_pane->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QWidget;
    auto* centre = new QVBoxLayout(m_placeholder);
    centre->addStretch(1);
    centre->addWidget(new SymbolLabel(QStringLiteral("key.viewfinder"), 40, Ink::secondary), 0,
                      Qt::AlignHCenter);
    m_placeholderText = new InkLabel(QString(), TextStyle::body, Ink::secondary);
    m_placeholderText->setObjectName(QStringLiteral("placeholder"));
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    centre->addWidget(m_placeholderText);
    centre->addStretch(1);
    m_pane->addWidget(m_placeholder);
    main->addWidget(glassCard(pane), 1);
    column->addLayout(main, 1);

    m_foot = new InkLabel(QString(), TextStyle::caption, Ink::secondary);
    m_foot->setObjectName(QStringLiteral("foot"));
    m_foot->setWordWrap(true);
    column->addWidget(m_foot);

    connect(&m_model, &PasswordsModel::changed, this, &PasswordsView::refresh);
    // The first fill: until it runs the texts are empty and both cards would show regardless of
    // the vault's state.
    refresh();
}

// Also runs when the window comes back from being minimized, so the model is told more than once
// in the page's life.
void PasswordsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.shown();
}

// Takes everything afresh from the model, so it can run after any change without knowing what
// changed.
void PasswordsView::refresh() {
    m_damaged->setVisible(m_model.vault().damaged());
    // A locked keyring hides the key of a file that may be whole: unlocking is the way, not a repair.
    m_damagedText->setText(
        m_model.vault().keyringLocked()
            ? localized(QStringLiteral("Связка ключей заблокирована: разблокируйте её и повторите"))
            : localized(
                  QStringLiteral("Файл паролей не открылся: нет ключа в Связке ключей или файл повреждён. "
                                 "Ничего не перезаписано.")));

    const QList<std::pair<QUuid, QString>> rows = m_model.adviceRows();
    m_advice->setVisible(!rows.isEmpty());
    m_adviceHeading->setText(m_model.adviceHeading());
    LMLayout::clear(m_adviceRows);
    for (const auto& [id, text] : rows) {
        auto* row = new TipButton(text);
        row->setObjectName(QStringLiteral("adviceRow"));
        // The id is copied into the handler, because the list it comes from is gone by the time of
        // a click.
        connect(row, &QPushButton::clicked, this, [this, id = id] { m_model.select(id); });
        m_adviceRows->addWidget(row);
    }

    if (const std::optional<Login> chosen = m_model.chosen()) {
        const QList<Advice> advice = m_model.advice(chosen->id);
        if (m_detail) {
            // An open detail is handed the new values instead of being rebuilt, so the widget
            // survives changes to the vault and to the choice.
            m_detail->show(*chosen, advice);
        } else {
            m_detail = new LoginDetail(
                *chosen, advice, [this](const QString& note) { m_model.setNote(note); },
                [this] {
                    // The login is asked of the model at the click, not captured when the detail
                    // was made: by then it may have been edited, or another one chosen.
                    if (const std::optional<Login> login = m_model.chosen()) openEditor(*login);
                },
                m_model.vault(), m_copy);
            m_detail->setObjectName(QStringLiteral("detail"));
            m_pane->addWidget(m_detail);
        }
        m_placeholder->hide();
    } else {
        if (m_detail) {
            // Possibly from the detail's own delete: it goes once its handler has returned.
            m_detail->hide();
            // Deletion waits for the event loop and the widget stays in the layout until then,
            // hence the hiding first.
            m_detail->deleteLater();
            // Cleared at once, so that the next choice makes a new detail and does not fill the
            // one about to be deleted.
            m_detail = nullptr;
        }
        m_placeholder->show();
        m_placeholderText->setText(m_model.placeholder());
    }
    m_foot->setText(m_model.footLine());
}

void PasswordsView::fromClipboard() {
    // Takes the same way as the add button; only the draft that the editor starts from differs.
    openEditor(PasswordsModel::fromClipboard(m_clipboard));
}

void PasswordsView::openEditor(const Login& login) {
    // One editor at a time: a second request is ignored while the first is open. This relies on
    // `m_editor` becoming null when the closed editor deletes itself.
    if (m_editor) return;
    // Copied because `login` may refer to a temporary of the caller, gone long before the editor
    // closes.
    const QUuid id = login.id;
    m_editor = new LoginEditor(
        login,
        [this, id](bool saved) {
            // A saved login becomes the chosen one, which brings a new entry into view; without a
            // save the choice stays as it was.
            if (saved) m_model.select(id);
        },
        m_model.vault(), this);
    m_editor->setObjectName(QStringLiteral("editor"));
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor->open();
}

void PasswordsView::openGenerator() {
    // The same rule as for the editor: one at a time, and a closed one must leave the member null.
    if (m_generator) return;
    m_generator = new GeneratorSheet([this](const QString& note) { m_model.setNote(note); }, m_copy, this);
    m_generator->setObjectName(QStringLiteral("generator"));
    m_generator->setAttribute(Qt::WA_DeleteOnClose);
    m_generator->open();
}
