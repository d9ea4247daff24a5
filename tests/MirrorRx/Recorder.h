// Records what the receiver hands to its callbacks, on whichever thread it calls them.
#pragma once

#include "MirrorRx.h"
#include "RxCallbacks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mrxtest {

struct VideoCall {
    int kind;
    int flag;
    std::string data;
    std::string peer;
};

struct AudioCall {
    void *session;
    std::string peer;
    std::string data;
    int buffer_type;
};

class Recorder {
public:
    void event(const std::string &text)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(text);
        }
        cv_.notify_all();
    }
    void video(VideoCall call)
    {
        {
            std::lock_guard lock(mutex_);
            video_.push_back(std::move(call));
        }
        cv_.notify_all();
    }
    void audio(AudioCall call)
    {
        {
            std::lock_guard lock(mutex_);
            audio_.push_back(std::move(call));
        }
        cv_.notify_all();
    }

    // Waits until `pred` (called under the lock: it reads the members directly) holds; false at
    // the deadline.
    template <class Pred>
    bool wait(Pred pred, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, deadline, [&] { return pred(); });
    }
    bool wait_event(const std::string &text, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        return wait([&] { return count_locked(text) > 0; }, deadline);
    }
    bool wait_event_prefix(const std::string &prefix,
                           std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        return wait(
            [&] {
                for (const auto &e : events_)
                    if (e.rfind(prefix, 0) == 0)
                        return true;
                return false;
            },
            deadline);
    }
    bool wait_event_count(const std::string &prefix, size_t count,
                          std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        return wait(
            [&] {
                size_t n = 0;
                for (const auto &e : events_)
                    n += e.rfind(prefix, 0) == 0;
                return n >= count;
            },
            deadline);
    }
    bool wait_video(size_t count, std::chrono::milliseconds deadline = std::chrono::milliseconds(10000))
    {
        return wait([&] { return video_.size() >= count; }, deadline);
    }
    bool wait_audio(size_t count, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000))
    {
        return wait([&] { return audio_.size() >= count; }, deadline);
    }

    std::vector<std::string> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<VideoCall> videos()
    {
        std::lock_guard lock(mutex_);
        return video_;
    }
    std::vector<AudioCall> audios()
    {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    size_t count(const std::string &text)
    {
        std::lock_guard lock(mutex_);
        return count_locked(text);
    }
    // Events starting with `prefix`.
    std::vector<std::string> events_with(const std::string &prefix)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto &e : events_)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

    // The application's table, with this recorder as its context.
    IFPCallBack ifp_table();
    // The receiver-internal table, with this recorder as both contexts.
    mirrorrx::rx_callbacks_s rx_table();

    static void log_line(void *cls, int level, const char *msg);

private:
    size_t count_locked(const std::string &text) const
    {
        size_t n = 0;
        for (const auto &e : events_)
            n += e == text;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<VideoCall> video_;
    std::vector<AudioCall> audio_;
};

} // namespace mrxtest
