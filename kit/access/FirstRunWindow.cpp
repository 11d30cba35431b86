/*
 * Shows the first-run model in a small window of its own. The view draws a header, a scrolling
 * list of rows and a footer, and draws them all again whenever the model reports a change or the
 * palette changes. Presses on a row go back to the model as requests by the person, or straight to
 * the system's settings, and the answer returns as another change. The window hosts the view,
 * closes itself shortly after everything is granted, and on closing detaches from the model, which
 * can outlive it. Callbacks that may arrive late therefore hold guarded pointers to the window.
 */
#include "kit/access/FirstRunWindow.h"

#include "kit/access/Parts.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/look/Tokens.h"
#include "platform/Clock.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace P = LMAccessParts;
using Row = LMAccessFirstRunModel::Row;

// Draws at once, since the model signals only changes and the window would otherwise stay empty
// until the first one. The layout must exist before that, because rebuild casts layout() to it.
LMAccessFirstRunView::LMAccessFirstRunView(std::shared_ptr<LMAccessFirstRunModel> model,
                                           std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_close(std::move(close)) {
    setObjectName(QStringLiteral("lm.access.firstrun"));
    setAccessibleName(QStringLiteral("lm.access.firstrun"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    connect(m_model.get(), &LMAccessFirstRunModel::changed, this, &LMAccessFirstRunView::rebuild);
    rebuild();
}

// Colours are handed to the widgets as values, so a palette change needs them made anew.
void LMAccessFirstRunView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) rebuild();
}

void LMAccessFirstRunView::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The scroll area is about to be replaced, so its position is read before the column is
    // cleared. On the first build there is none and m_scroll keeps its value.
    if (auto* scroll = findChild<QScrollArea*>()) m_scroll = scroll->verticalScrollBar()->value();
    LMLayout::clear(column);
    const bool dark = lmIsDark(this);

    auto* header = new QWidget;
    auto* top = new QHBoxLayout(header);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(12);
    top->addWidget(P::symbol(QStringLiteral("lock.shield.fill"), 30, P::accent(dark)));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(P::text(LMAccess::t(QStringLiteral("first.title")), 17, QFont::Bold));
    names->addWidget(P::text(m_model->app(), LMTokens::font::body, QFont::Normal, P::dim(dark)));
    top->addLayout(names, 1);
    column->addWidget(header);

    column->addWidget(
        P::text(LMAccess::t(QStringLiteral("first.intro")).replace(QStringLiteral("%@"), m_model->app()),
                LMTokens::font::body, QFont::Normal, P::dim(dark), true));

    auto* box = new P::Box(P::wash(this, 0.05), 12);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 4, 10, 4);
    rows->setSpacing(0);
    const QList<Row>& all = m_model->rows();
    for (const Row& r : all) {
        QWidget* w = row(r);
        w->setContentsMargins(0, 8, 0, 8);
        rows->addWidget(w);
        // Comparing kinds finds the last row because the model has one row per kind; a repeated
        // kind would lose dividers. The 40 equals the 28 given for the row's icon plus the 12 of
        // spacing after it.
        if (r.kind != all.last().kind) rows->addWidget(P::divider(40, P::wash(this, 0.14)));
    }
    rows->addStretch();
    // The rows scroll inside the window's fixed height.
    auto* scroll = new QScrollArea;
    // The scroll area takes ownership of the box. Qt wants the box's layout in place before this
    // call, which is why the rows are added first.
    scroll->setWidget(box);
    // The box follows the viewport's width, so long texts wrap; with the horizontal bar switched
    // off, anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setBackgroundRole(QPalette::Window);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    // The new area has not been laid out yet, so its bar has no proper range and could clamp the
    // old position. The queued call runs once control is back in the event loop. With `scroll` as
    // its context it is dropped if another rebuild deletes the area first.
    QMetaObject::invokeMethod(
        scroll, [scroll, at = m_scroll] { scroll->verticalScrollBar()->setValue(at); }, Qt::QueuedConnection);

    auto* footer = new QWidget;
    auto* bottom = new QHBoxLayout(footer);
    bottom->setContentsMargins(0, 0, 0, 0);
    // Read once, so that label and buttons agree. All granted wins over a run still in progress;
    // with neither, the left side stays empty.
    const bool all_ = m_model->allGranted();
    if (all_)
        bottom->addWidget(P::label(QStringLiteral("checkmark.seal.fill"),
                                   LMAccess::t(QStringLiteral("first.all")), P::good(dark),
                                   LMTokens::font::body));
    else if (m_model->running())
        bottom->addWidget(P::spinner());
    bottom->addStretch();
    // Later and Done both just close the window. Later is left out once nothing remains to be put
    // off.
    if (!all_) {
        auto* later = new QPushButton(LMAccess::t(QStringLiteral("first.later")));
        connect(later, &QPushButton::clicked, this, [this] { m_close(); });
        bottom->addWidget(later);
    }
    auto* done = new QPushButton(LMAccess::t(QStringLiteral("first.done")));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] { m_close(); });
    bottom->addWidget(done);
    column->addWidget(footer);
}

QWidget* LMAccessFirstRunView::row(const Row& r) {
    const bool dark = lmIsDark(this);
    auto* w = new QWidget;
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->setAlignment(Qt::AlignTop);
    QLabel* icon = P::symbol(LMAccess::symbol(r.kind), 16, P::accent(dark), 28);
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(P::text(LMAccess::title(r.kind), LMTokens::font::body, QFont::DemiBold));
    texts->addWidget(P::text(r.why, LMTokens::font::body - 1, QFont::Normal, P::dim(dark), true));
    // At most one hint is shown, and the order decides which. A full-disk row that is being asked
    // and is denied shows the path hint if the path is on the clipboard, else the denied note. A
    // granted row shows none of them, even while `asking` is still set.
    const bool open = r.asking && r.state != LMAccessState::granted;
    // The path hint only once the person's press has really put the path on the clipboard.
    if (open && r.kind == LMAccessKind::fullDisk && m_model->pathOnClipboard())
        texts->addWidget(P::text(LMAccess::t(QStringLiteral("first.fda.hint")), LMTokens::font::caption,
                                 QFont::Normal, P::warn(dark), true));
    else if (open && r.kind == LMAccessKind::screen)
        texts->addWidget(P::text(LMAccess::t(QStringLiteral("first.restart")), LMTokens::font::caption,
                                 QFont::Normal, P::warn(dark), true));
    else if (r.state == LMAccessState::denied)
        texts->addWidget(P::text(LMAccess::t(QStringLiteral("access.denied.note")), LMTokens::font::caption,
                                 QFont::Normal, P::bad(dark), true));
    texts->addStretch();
    line->addLayout(texts, 1);
    line->addSpacing(8);
    line->addWidget(status(r), 0, Qt::AlignTop | Qt::AlignRight);
    return w;
}

// The first match wins: granted, then asking, then a local network row of unknown state, then
// Allow, then the open button. For example, an idle accessibility row gets Allow while undecided,
// but the open button once denied. An idle full-disk row without access gets the open button in
// any state.
QWidget* LMAccessFirstRunView::status(const Row& r) {
    const bool dark = lmIsDark(this);
    const LMAccessKind kind = r.kind;
    if (r.state == LMAccessState::granted)
        return P::label(QStringLiteral("checkmark.circle.fill"),
                        LMAccess::t(QStringLiteral("access.s.granted")), P::good(dark),
                        LMTokens::font::body - 1);
    if (r.asking) {
        auto* w = new QWidget;
        auto* line = new QHBoxLayout(w);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(P::spinner());
        // Picks only the wording beside the spinner: these three kinds say "first.wait", the
        // others "first.asking".
        const bool settings = kind == LMAccessKind::fullDisk || kind == LMAccessKind::screen ||
                              kind == LMAccessKind::accessibility;
        QLabel* note =
            P::text(LMAccess::t(settings ? QStringLiteral("first.wait") : QStringLiteral("first.asking")),
                    LMTokens::font::caption, QFont::Normal, P::dim(dark), true);
        note->setAlignment(Qt::AlignRight);
        line->addWidget(note);
        // The cap keeps a long translated note from squeezing the row's texts; the note wraps
        // instead.
        w->setMaximumWidth(150);
        if (kind != LMAccessKind::fullDisk) return w;
        // Only the person's press puts the path on the clipboard: while the row waits it stays theirs to
        // press, first or again.
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(w, 0, Qt::AlignRight);
        column->addWidget(openButton(kind), 0, Qt::AlignRight);
        return box;
    }
    // An idle local network row of unknown state offers no button, just a note. Any other state of
    // that kind goes on to the branches below.
    if (kind == LMAccessKind::localNetwork && r.state == LMAccessState::unknown) {
        QLabel* later = P::text(LMAccess::t(QStringLiteral("first.lan.later")), LMTokens::font::caption,
                                QFont::Normal, P::dim(dark), true);
        later->setAlignment(Qt::AlignRight);
        later->setMaximumWidth(150);
        return later;
    }
    if (r.state != LMAccessState::denied && kind != LMAccessKind::fullDisk) {
        auto* allow = new QPushButton(LMAccess::t(QStringLiteral("first.allow")));
        // The click handler holds the model weakly, so a button adds no owner to it; if the model
        // is gone, the press does nothing.
        const std::weak_ptr<LMAccessFirstRunModel> weak = m_model;
        connect(allow, &QPushButton::clicked, this, [weak, kind] {
            if (const auto m = weak.lock()) m->ask(kind, {}, true);
        });
        return allow;
    }
    return openButton(kind);
}

// Full disk goes through the model's ask as a press by the person, because the path on the
// clipboard and the hint in the row hang on that. The other kinds open the settings directly and
// leave the model's rows as they are.
QPushButton* LMAccessFirstRunView::openButton(LMAccessKind kind) {
    auto* open = new QPushButton(LMAccess::t(QStringLiteral("access.open")));
    open->setObjectName(QStringLiteral("access.open.") + LMAccess::raw(kind));
    const std::weak_ptr<LMAccessFirstRunModel> weak = m_model;
    const QString bundle = m_model->bundle();
    connect(open, &QPushButton::clicked, this, [weak, kind, bundle] {
        if (kind != LMAccessKind::fullDisk) {
            LMAccess::open(kind, bundle);
        } else if (const auto m = weak.lock()) {
            m->ask(kind, {}, true);
        }
    });
    return open;
}

// The window deletes itself when closed, while the model may live on through its pending steps.
// Both callbacks therefore go through a QPointer, which turns null with the window. Setting the
// all-granted callback replaces any earlier one.
LMAccessFirstRunWindow::LMAccessFirstRunWindow(std::shared_ptr<LMAccessFirstRunModel> model)
    : m_model(std::move(model)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(LMAccess::t(QStringLiteral("first.title")) + QStringLiteral(" — ") + m_model->app());
    setMinimumSize(540, 420);
    resize(540, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<LMAccessFirstRunWindow> self(this);
    column->addWidget(new LMAccessFirstRunView(m_model, [self] {
        if (self) self->close();
    }));
    m_model->setOnAllGranted([self] {
        if (!self) return;
        // Leaves the finished list visible for 2.5 seconds before closing. The timer is kept in a
        // member so that closeEvent can drop it when the person closes first.
        self->m_closeLater = Clock::shared().after(std::chrono::milliseconds(2500), [self] {
            if (self) self->close();
        });
    });
}

// The flag comes before show() because Qt hides a window whose flags change. Centring uses the
// area free of desktop panels: with 1920 by 1040 at the origin, a frame of 540 by 420 lands at
// 690, 310. Without a primary screen the window is still shown, just not centred.
void LMAccessFirstRunWindow::bringForward() {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

// Detaches from the model before the window goes: polling stops, and the callback and the closing
// timer are dropped so that neither acts on a closed window. A run in progress is not stopped.
void LMAccessFirstRunWindow::closeEvent(QCloseEvent* event) {
    m_model->stopPolling();
    m_model->setOnAllGranted({});
    m_closeLater.reset();
    LMAccess::report(std::nullopt, std::nullopt, std::nullopt, false);
    // Clears the registration only if it is still this window's, so a newer window that has taken
    // its place stays registered.
    if (LMAccessFirstRun::controller() == this) LMAccessFirstRun::setController(nullptr);
    // An accepted close is what lets Qt delete the window; an ignored one would leave it open but
    // already detached.
    event->accept();
}

// Qt's handling of a default button on Return belongs to QDialog, and this window passes its keys
// on to QWidget, so the key is handled here. It arrives only if the focused child has not used it.
void LMAccessFirstRunWindow::keyPressEvent(QKeyEvent* event) {
    // Return presses Done.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The returned pointer does not own the window, which deletes itself on closing. A holder must
// drop it then; closeEvent does so for the registered controller.
LMAccessFirstRun::Opener LMAccessFirstRunWindow::opener() {
    return [](std::shared_ptr<LMAccessFirstRunModel> model) -> LMAccessFirstRunController* {
        return new LMAccessFirstRunWindow(std::move(model));
    };
}
