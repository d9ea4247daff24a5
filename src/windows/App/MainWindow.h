#pragma once
// The one main window. The subsystems swap its content view: the search view,
// the device list, the history view and the connected view replace each other.

#include <QMainWindow>

#include <functional>

class QStackedWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    // Destroys the content views first, while this is still a MainWindow:
    // they ask for the main window on their way out.
    ~MainWindow() override;

    // Shows the view as the window's content; the window does not take
    // ownership away from the view's controller, and the previous content
    // view stays alive (its controller decides its fate).
    void setContentView(QWidget *view);
    QWidget *contentView() const;
    // Brings the window to the front; makeKey also gives it the focus.
    void orderFront(bool makeKey);
    // Closing the window while no tray icon shows would leave the client
    // running with no way back to it: the close takes this quit road instead.
    void setQuitRoad(std::function<void()> quit) { m_quitRoad = std::move(quit); }
    static bool trayIconShown();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QStackedWidget *m_stack;
    std::function<void()> m_quitRoad;
};
