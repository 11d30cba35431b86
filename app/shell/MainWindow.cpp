/*
 * Builds the main window around its root view, places it, draws the program's icon and reports
 * closing and minimising as signals. The frame makes a round trip: closeEvent stores it through
 * saveFrame, and the next construction restores it over the centred default.
 */
#include "app/shell/MainWindow.h"

#include "app/common/L10n.h"
#include "app/shell/RootView.h"
#include "platform/Defaults.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
    , m_root(new RootView(this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(appName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_root);
    resize(kSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), kSize);
        // Centred in the area that panels leave free: with 1920 by 1080 available, the window's
        // corner lands at (530, 240).
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Last, so that a kept frame replaces the centred one.
    if (const std::optional<QByteArray> kept = Defaults::standard().data(frameKey())) restoreGeometry(*kept);
}

QIcon MainWindow::programIcon() {
    // Drawn here at the sizes panels ask for: the toolkit's SVG icon plugin may not be installed.
    QSvgRenderer picture(QStringLiteral(":/shell/app.delmar.arkel.svg"));
    QIcon icon;
    if (!picture.isValid()) return icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        picture.render(&painter);
        // Ended before the pixmap is handed over, since a pixmap should not be copied while a
        // painter is still active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void MainWindow::saveFrame() const {
    // The optional carries the failure, so an empty one means the frame was stored.
    if (const std::optional<QString> failure = Defaults::standard().setData(frameKey(), saveGeometry()))
        qWarning("The window's frame was not kept: %s", qUtf8Printable(*failure));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    emit closing();
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The same event also comes for maximising and restoring, so the minimised flag is tested as
    // well.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        emit miniaturised();
}
