/*
 * Draws the permissions panel from a model the view owns: a card for the file agent, a list of
 * permission rows and a summary footer. The model's change signal leads to one rebuild, which
 * empties the column and makes the widgets anew from the model's current values. Presses go the
 * other way: the card emits a text key, the view turns it into a model operation or a system call,
 * and the next model change redraws the result. Colours are fixed when a widget is made, so
 * palette and look changes take the same rebuild path.
 */
#include "kit/access/AccessView.h"

#include "kit/access/Parts.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/look/Look.h"
#include "kit/look/Tokens.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

namespace P = LMAccessParts;

// Full access counts only while the agent runs. For example, running true, fullDisk false, busy
// true and appFound true give badge notDetermined, the how-to line, a disabled restart button, a
// primary open button and a reveal button. A stopped agent gives badge unknown and the install
// button, whatever fullDisk says.
LMAgentCardForm LMAgentCardForm::make(const LMAgent::Status& agent, bool appFound, bool busy,
                                      const QString& note) {
    LMAgentCardForm f;
    const bool running = agent.running;
    const bool full = running && agent.fullDisk;
    f.badge = full ? LMAccessState::granted : running ? LMAccessState::notDetermined : LMAccessState::unknown;
    f.statusKey = LMAccess::agentKey(agent);
    f.good = full;
    f.how = running && !agent.fullDisk;
    f.note = note;
    // Restart and install exclude each other, and both are disabled while the model is busy, so a
    // press cannot start a second operation. Open and reveal stay enabled because they do not go
    // through the model.
    if (running)
        f.buttons << Button{QStringLiteral("access.agent.restart"), false, !busy};
    else
        f.buttons << Button{QStringLiteral("access.agent.install"), true, !busy};
    // The emphasis follows the missing step: open is primary when the agent runs without full
    // access, install when it does not run. No state has two primary buttons.
    f.buttons << Button{QStringLiteral("access.open"), running && !agent.fullDisk, true};
    // Tests the raw flag and not `full`, so the button is left out once access is reported, even
    // for an agent that is not running.
    if (appFound && !agent.fullDisk) f.buttons << Button{QStringLiteral("access.agent.reveal"), false, true};
    return f;
}

namespace {

LMButton* button(const QString& text, bool primary) {
    return new LMButton(text, primary ? lmPrimary() : lmSecondary());
}

// A kit panel around a column of its own.
QWidget* panel(QLayout* content) {
    // LMPanel is built around a widget, so the layout gets a holder, which then owns it. The
    // layout's own margins are zeroed so that they do not add to the panel's.
    auto* holder = new QWidget;
    content->setContentsMargins(0, 0, 0, 0);
    holder->setLayout(content);
    return new LMPanel(holder, 16);
}

} // namespace

// Reads the form once and keeps no copy of it: a new status or a new palette needs a new card,
// which the view's rebuild makes.
LMAccessAgentCard::LMAccessAgentCard(const LMAgentCardForm& f, QWidget* parent)
    : QWidget(parent) {
    const bool dark = lmIsDark(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(P::symbol(QStringLiteral("internaldrive.fill"), 20, P::accent(dark), 28));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(P::text(LMAccess::t(QStringLiteral("access.agent")) + QStringLiteral(" · ") +
                                 LMAccess::t(QStringLiteral("access.k.fullDisk")),
                             LMTokens::font::headline - 1, QFont::DemiBold));
    names->addWidget(P::text(LMAccess::t(QStringLiteral("access.agent.text")), LMTokens::font::body - 1,
                             QFont::Normal, P::dim(dark), true));
    header->addLayout(names, 1);
    header->addSpacing(8);
    header->addWidget(P::badge(f.badge, dark), 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(P::text(LMAccess::t(f.statusKey), LMTokens::font::body - 1, QFont::Normal,
                              f.good ? P::good(dark) : P::warn(dark), true));
    if (f.how)
        column->addWidget(P::text(LMAccess::t(QStringLiteral("access.agent.how")), LMTokens::font::caption,
                                  QFont::Normal, P::dim(dark), true));
    if (!f.note.isEmpty())
        column->addWidget(P::text(f.note, LMTokens::font::caption, QFont::Normal, P::bad(dark), true));
    auto* holder = new QWidget;
    auto* wrap = new LMWrapRow(8, holder);
    for (const LMAgentCardForm::Button& b : f.buttons) {
        LMButton* w = button(LMAccess::t(b.key), b.primary);
        w->setEnabled(b.enabled);
        // The text key doubles as the object name, so a button can be found without depending on
        // its translated label.
        w->setObjectName(b.key);
        // The key is captured by value: `b` refers into the caller's form, which may be gone by
        // the time of the click.
        connect(w, &QAbstractButton::clicked, this, [this, key = b.key] { emit pressed(key); });
        wrap->addWidget(w);
    }
    column->addWidget(holder);
    column->addStretch();
}

// The column is installed before the rebuild triggers are connected, because rebuild casts
// layout() to it. The lambdas given to the model may capture `this`, since the model is a member
// and does not outlive the view.
LMAccessView::LMAccessView(bool compact, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent)
    , m_compact(compact)
    , m_onDone(std::move(onDone)) {
    setObjectName(QStringLiteral("lm.access"));
    setAccessibleName(QStringLiteral("lm.access"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    connect(&m_model, &LMAccessModel::changed, this, &LMAccessView::rebuild);
    // The question box blocks in its own event loop until it is answered. Any answer but Yes
    // returns false, which refuses the build.
    m_model.setConfirmBuild([this](const QString& script) {
        // The script runs only with the person's yes to its very path.
        return QMessageBox::question(this, LMAccess::t(QStringLiteral("access.agent.install")),
                                     LMAccess::t(QStringLiteral("access.agent.build")) + QLatin1Char('\n') +
                                         script) == QMessageBox::Yes;
    });
    lmFollowLook(this, [this] { rebuild(); });
}

// States can change in the system's settings while the panel is hidden, so showing it asks for
// them again.
void LMAccessView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.refresh();
}

// The widgets got their colours as plain values when they were made, so a new palette reaches them
// only through a rebuild.
void LMAccessView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) rebuild();
}

void LMAccessView::reveal(const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection::sessionBus().asyncCall(call);
}

void LMAccessView::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    LMLayout::clear(column);
    const bool dark = lmIsDark(this);
    if (!m_compact) column->addWidget(P::text(LMAccess::t(QStringLiteral("access.title")), 20, QFont::Bold));
    column->addWidget(P::text(LMAccess::t(QStringLiteral("access.intro")), LMTokens::font::body,
                              QFont::Normal, P::dim(dark), true));

    // Looked up again on each rebuild, so the reveal button follows an agent program that appears
    // or disappears. The click handler keeps its own copy of this result.
    const std::optional<QString> app = LMAgent::appPath();
    auto* card = new LMAccessAgentCard(
        LMAgentCardForm::make(m_model.agent(), app.has_value(), m_model.busy(), m_model.note()), this);
    // The card knows nothing of the model; its keys are given their meaning here. A button added
    // in LMAgentCardForm::make needs a branch here too, or its press does nothing.
    connect(card, &LMAccessAgentCard::pressed, this, [this, app](const QString& key) {
        if (key == QLatin1String("access.agent.restart"))
            m_model.restartAgent();
        else if (key == QLatin1String("access.agent.install"))
            m_model.installAgent();
        else if (key == QLatin1String("access.open"))
            LMAccess::open(LMAccessKind::fullDisk);
        else if (key == QLatin1String("access.agent.reveal") && app)
            reveal(*app);
    });
    auto* cardColumn = new QVBoxLayout;
    cardColumn->addWidget(card);
    column->addWidget(panel(cardColumn));

    auto* list = new QVBoxLayout;
    list->setSpacing(10);
    QList<LMAccessItem> shown;
    // The agent's own full-disk item is left out because the card above already shows it. The
    // footer still works on the whole list, so its pending count is not limited to the rows listed
    // here.
    for (const LMAccessItem& item : m_model.items())
        if (!(item.kind == LMAccessKind::fullDisk && item.bundle == LMAccess::agentBundle)) shown << item;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        list->addWidget(row(shown[i]));
        // Dividers go between rows only: three rows get two, a single row gets none.
        if (i + 1 < shown.size()) list->addWidget(P::divider(0, P::wash(this, 0.14)));
    }
    if (shown.isEmpty()) list->addSpacing(1);
    column->addWidget(panel(list));

    auto* footer = new QHBoxLayout;
    // The empty list is tested first, so that a panel without results yet reads as checking and
    // not as a verdict on the permissions.
    if (m_model.items().isEmpty()) {
        footer->addWidget(P::label(QStringLiteral("hourglass"),
                                   LMAccess::t(QStringLiteral("access.checking")), P::dim(dark),
                                   LMTokens::font::body));
    } else if (const int pending = m_model.pending(); pending > 0) {
        footer->addWidget(P::label(QStringLiteral("exclamationmark.circle.fill"),
                                   LMAccess::t(QStringLiteral("access.pending"))
                                       .replace(QStringLiteral("%d"), QString::number(pending)),
                                   P::warn(dark), LMTokens::font::body));
    } else {
        footer->addWidget(P::label(QStringLiteral("checkmark.seal.fill"),
                                   LMAccess::t(QStringLiteral("access.all")), P::good(dark),
                                   LMTokens::font::body));
    }
    footer->addStretch();
    if (m_model.busy()) footer->addWidget(P::spinner());
    LMButton* recheck = button(LMAccess::t(QStringLiteral("access.recheck")), false);
    recheck->setObjectName(QStringLiteral("access.recheck"));
    // Disabled while the model is busy, so this button cannot ask for a second check on top of
    // running work.
    recheck->setEnabled(!m_model.busy());
    connect(recheck, &QAbstractButton::clicked, this, [this] { m_model.refresh(); });
    footer->addWidget(recheck);
    // A host that passes no callback gets no Done button; calling an empty std::function would
    // throw.
    if (m_onDone) {
        LMButton* done = button(LMAccess::t(QStringLiteral("access.done")), true);
        done->setObjectName(QStringLiteral("access.done"));
        connect(done, &QAbstractButton::clicked, this, [this] { m_onDone(); });
        footer->addWidget(done);
    }
    column->addLayout(footer);
    column->addWidget(P::text(LMAccess::t(QStringLiteral("access.once")), LMTokens::font::caption,
                              QFont::Normal, P::faint(dark), true));
    // Room beyond what the wrapped texts need stays below them, never inside a card.
    column->addStretch(1);
}

// The texts take the spare width, while symbol, badge and button are aligned to the top so that
// they stay level with the title when the reason wraps.
QWidget* LMAccessView::row(const LMAccessItem& item) {
    const bool dark = lmIsDark(this);
    auto* w = new QWidget;
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(P::symbol(LMAccess::symbol(item.kind), 16, P::accent(dark), 24), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(P::text(LMAccess::title(item.kind), LMTokens::font::body, QFont::DemiBold));
    // The app's name gives way first when the row is narrow, down to its first letter: a "for" with no
    // name would say nothing.
    const QString lead = QStringLiteral("· ") + LMAccess::t(QStringLiteral("access.for")) + QLatin1Char(' ');
    QLabel* forApp = P::elided(lead + item.app, LMTokens::font::body - 1, QFont::Normal, P::dim(dark));
    // The floor is the width of the lead, the first letter and an ellipsis, plus one pixel. If
    // that measures 40 and the full text 90, the label may shrink to 41. For a one-letter name the
    // full text is the narrower of the two, so std::min keeps the label from being forced wider
    // than its content.
    forApp->setMinimumWidth(
        std::min(forApp->sizeHint().width(),
                 forApp->fontMetrics().horizontalAdvance(lead + item.app.left(1) + QChar(0x2026)) + 1));
    title->addWidget(forApp, 1);
    title->addStretch();
    texts->addLayout(title);
    // Beside the badge and the button the reason wraps rather than lose its end; the stretch below the
    // texts takes the row's slack.
    texts->addWidget(
        P::text(LMAccess::why(item.kind), LMTokens::font::caption, QFont::Normal, P::dim(dark), true));
    if (!item.detail.isEmpty())
        texts->addWidget(P::text(item.detail, LMTokens::font::caption, QFont::Normal, P::faint(dark), true));
    texts->addStretch();
    line->addLayout(texts, 1);
    line->addSpacing(8);
    line->addWidget(P::badge(item.state, dark), 0, Qt::AlignTop);
    LMButton* open = button(LMAccess::t(QStringLiteral("access.open")), false);
    // Kind and bundle are copied because `item` refers into a list local to rebuild, which is gone
    // when the click comes.
    connect(open, &QAbstractButton::clicked, this,
            [kind = item.kind, bundle = item.bundle] { LMAccess::open(kind, bundle); });
    line->addWidget(open, 0, Qt::AlignTop);
    return w;
}
