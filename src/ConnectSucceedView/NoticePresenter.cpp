/*
 * Holds the one notice presenter that the whole process shares. A caller may install its own;
 * otherwise the first request creates one that logs each notice and remembers its state. The mutex
 * guards the pointer only, not calls made on the presenter.
 */
#include "ConnectSucceedView/NoticePresenter.h"

#include "Platform/Log.h"

#include <mutex>

namespace {

// Keeps what the window would show; logs it.
class LoggingNoticePresenter final : public NoticePresenter {
public:
    void creatWarnWindow(const QString &text, const QString &title, const QString &identifier) override
    {
        Platform::LogInfo("notice <{}> [{}] {}", identifier, title, text);
        m_identifier = identifier;
        m_visible = true;
    }
    void close() override { m_visible = false; }
    bool isVisible() const override { return m_visible; }
    QString buttonIdentifier() const override { return m_identifier; }

private:
    QString m_identifier;
    bool m_visible = false;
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
    // Tested under the lock, so simultaneous first callers get the same object. Installing null
    // brings the logging presenter back on the next request.
    if (!g_presenter)
        g_presenter = std::make_shared<LoggingNoticePresenter>();
    return g_presenter;
}
