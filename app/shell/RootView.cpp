#include "app/shell/RootView.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/security/Lock.h"
#include "app/shell/Pages.h"
#include "kit/glass/AccentButton.h"
#include "kit/glass/AuroraBackground.h"
#include "kit/glass/GlassBackground.h"
#include "kit/glass/GlassPalette.h"
#include "kit/look/Palette.h"
#include "platform/Symbols.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kSidebarWidth = 190;
const QSize kSplitMinimum(760, 520);
constexpr int kLockSymbolSize = 56;

// A view that goes may be running the very signal that made it go (onboarding's last button), or own a
// dialog still open: it leaves the window at once and is deleted once the event loop turns. That turn
// may be far off: a dialog's own loop, running when the view went, never deletes what was posted
// before it. So its dialogs are closed now, as cancelled; the calls that ran them see their parent
// out of the window and drop whatever answer still comes.
void retire(QWidget* view) {
    if (view == nullptr) return;
    for (QDialog* dialog : view->findChildren<QDialog*>())
        if (dialog->isVisible()) dialog->reject();
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
}

QCoro::Task<> unlockPressed() {
    const QString reason = localized(QStringLiteral("Откройте Аркел"));
    if (co_await Lock::unlock(reason, false)) Nav::shared().setLocked(false);
}

} // namespace

RootView::State RootView::stateFor(bool setupDone, bool locked) {
    if (!setupDone) return State::onboarding;
    return locked ? State::locked : State::split;
}

RootView::RootView(QWidget* parent)
    : QWidget(parent)
    , m_aurora(new AuroraBackground(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_aurora);
    auto* inner = new QVBoxLayout(m_aurora);
    inner->setContentsMargins(0, 0, 0, 0);
    connect(&Engine::shared(), &Engine::settingsChanged, this, &RootView::refresh);
    connect(&Nav::shared(), &Nav::changed, this, &RootView::refresh);
    refresh();
}

void RootView::refresh() {
    const State state = stateFor(Engine::shared().settings().setupDone, Nav::shared().locked());
    if (state == m_state) {
        if (state == State::split && m_shownTab != Nav::shared().tab()) showTab(Nav::shared().tab());
        return;
    }
    m_state = state;
    // The old state's view goes with everything it kept.
    retire(m_content);
    m_content = nullptr;
    m_page = nullptr;
    m_sidebar = nullptr;
    m_detail = nullptr;
    m_shownTab.reset();
    switch (state) {
    case State::onboarding:
        m_content = m_page = Pages::onboarding();
        break;
    case State::locked:
        m_content = m_page = lockScreen();
        break;
    case State::split:
        m_content = splitView();
        showTab(Nav::shared().tab());
        break;
    }
    m_aurora->layout()->addWidget(m_content);
    // At once, not at the next turn of the event loop as a widget added to a visible parent would.
    m_content->show();
}

QWidget* RootView::lockScreen() {
    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("lockScreen"));
    auto* column = new QVBoxLayout(screen);
    column->setSpacing(16);
    column->addStretch(1);
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("lockSymbol"));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* unlock = new AccentButton(localized(QStringLiteral("Разблокировать")));
    unlock->setObjectName(QStringLiteral("unlock"));
    QFont large = unlock->font();
    large.setPointSizeF(large.pointSizeF() * 1.15);
    unlock->setFont(large);
    unlock->setMinimumHeight(34);
    connect(unlock, &QPushButton::clicked, this, [] { (void)unlockPressed(); });
    column->addWidget(unlock, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_page = screen;
    tintSymbols();
    return screen;
}

QWidget* RootView::splitView() {
    auto* split = new QWidget;
    split->setObjectName(QStringLiteral("splitView"));
    split->setMinimumSize(kSplitMinimum);
    auto* row = new QHBoxLayout(split);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* panel = new GlassBackground(GlassZone::sidebar, GlassShape::roundedRect(0), false);
    panel->setFixedWidth(kSidebarWidth);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(8, 12, 8, 12);
    m_sidebar = new QListWidget;
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setIconSize(QSize(18, 18));
    m_sidebar->setSpacing(2);
    m_sidebar->viewport()->setAutoFillBackground(false);
    QPalette clear = m_sidebar->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_sidebar->setPalette(clear);
    for (const Tab tab : Tabs::all()) {
        auto* item = new QListWidgetItem(Tabs::title(tab), m_sidebar);
        item->setData(Qt::UserRole, Tabs::id(tab));
    }
    panelLayout->addWidget(m_sidebar);
    row->addWidget(panel);
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [](int index) {
        // A cleared selection keeps the tab.
        if (index >= 0 && index < int(Tabs::all().size()))
            Nav::shared().setTab(Tabs::all()[std::size_t(index)]);
    });

    m_detail = new QWidget;
    m_detail->setObjectName(QStringLiteral("detail"));
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_detail, 1);
    tintSymbols();
    return split;
}

void RootView::showTab(Tab tab) {
    if (m_detail == nullptr) return;
    retire(m_page);
    m_page = Pages::make(tab);
    m_page->setObjectName(QStringLiteral("page-") + Tabs::id(tab));
    m_page->setAutoFillBackground(false);
    // Lists and forms show the aurora through them.
    for (QAbstractScrollArea* area : m_page->findChildren<QAbstractScrollArea*>())
        area->viewport()->setAutoFillBackground(false);
    m_detail->layout()->addWidget(m_page);
    m_page->show();
    m_shownTab = tab;
    const QSignalBlocker quiet(m_sidebar);
    m_sidebar->setCurrentRow(static_cast<int>(tab));
}

void RootView::tintSymbols() {
    const bool dark = GlassPalette::scheme(palette()) == ColorScheme::dark;
    if (m_state == State::locked && m_page != nullptr) {
        if (auto* symbol = m_page->findChild<QLabel*>(QStringLiteral("lockSymbol"))) {
            const QColor ink = LMInk(LMHierarchy::secondary).foreground({dark, false}, palette());
            const qreal ratio = devicePixelRatioF();
            QPixmap picture = QPixmap::fromImage(Symbols::image(
                QStringLiteral("lock.fill"), QSize(kLockSymbolSize, kLockSymbolSize) * ratio, ink));
            picture.setDevicePixelRatio(ratio);
            symbol->setPixmap(picture);
        }
    }
    if (m_sidebar != nullptr) {
        const QColor ink = palette().color(QPalette::WindowText);
        const QColor chosen = palette().color(QPalette::HighlightedText);
        for (int i = 0; i < m_sidebar->count(); ++i) {
            const QString name = Tabs::symbol(Tabs::all()[std::size_t(i)]);
            // The chosen row's symbol in the highlight's text colour, like its title.
            QIcon icon;
            for (const int side : {18, 36}) {
                icon.addPixmap(QPixmap::fromImage(Symbols::image(name, QSize(side, side), ink)));
                icon.addPixmap(QPixmap::fromImage(Symbols::image(name, QSize(side, side), chosen)),
                               QIcon::Selected);
            }
            m_sidebar->item(i)->setIcon(icon);
        }
    }
}

void RootView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) tintSymbols();
}
