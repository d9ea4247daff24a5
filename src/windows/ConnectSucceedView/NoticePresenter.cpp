/*
 * Passes the connected view's notice calls on to the shared warning window and keeps the one
 * presenter that all callers get. The window-backed presenter is built on the first request unless
 * another was set before; setting null makes the next request build a new one.
 */
#include "ConnectSucceedView/NoticePresenter.h"

#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/FlatButton.h"

#include <mutex>

namespace {

// The shared notice window itself.
class WindowNoticePresenter final : public NoticePresenter {
public:
    void creatWarnWindow(const QString &text, const QString &title, const QString &identifier) override
    {
        window()->showNotice(text, title, identifier);
    }
    void close() override { window()->close(); }
    bool isVisible() const override { return window()->isVisible(); }
    // The identifier lives in the button's object name, so it is read from there and not stored
    // twice.
    QString buttonIdentifier() const override { return window()->masterConWarn_button()->objectName(); }

private:
    static MasterControlWarnWindowController *window()
    {
        return MasterControlWarnWindowController::sharedInteractionTipWindow();
    }
};

std::mutex g_mutex;
std::shared_ptr<NoticePresenter> g_presenter;

} // namespace

void setSharedNoticePresenter(std::shared_ptr<NoticePresenter> presenter)
{
    std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

std::shared_ptr<NoticePresenter> sharedNoticePresenter()
{
    std::lock_guard lock(g_mutex);
    if (!g_presenter)
        g_presenter = std::make_shared<WindowNoticePresenter>();
    return g_presenter;
}
