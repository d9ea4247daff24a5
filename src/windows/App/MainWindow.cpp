#include "App/MainWindow.h"

#include "App/AppIcons.h"
#include "App/WindowGlobals.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>

#include <QStackedWidget>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_stack(new QStackedWidget(this))
{
    setWindowTitle("Vemora");
    setWindowIcon(AppIcons::applicationIcon());
    setCentralWidget(m_stack);
    // The views are laid out for an 860 x 630 content area.
    resize(860, 630);
}

MainWindow::~MainWindow()
{
    // (Qt would delete them later, from QWidget's destructor, when the
    // window is no longer a MainWindow.)
    while (QWidget *view = m_stack->widget(0))
        delete view;
}

void MainWindow::setContentView(QWidget *view)
{
    if (!view)
        return;
    if (m_stack->indexOf(view) < 0)
        m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);
}

QWidget *MainWindow::contentView() const { return m_stack->currentWidget(); }

void MainWindow::orderFront(bool makeKey)
{
    // A minimised window is shown again, not only raised behind its icon.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    if (makeKey)
        activateWindow();
}

bool MainWindow::trayIconShown()
{
    const QSystemTrayIcon *tray = WindowGlobals::getStatusItem();
    return tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_quitRoad && !trayIconShown()) {
        event->accept();
        m_quitRoad();
        return;
    }
    QMainWindow::closeEvent(event);
}
