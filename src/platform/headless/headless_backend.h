// The headless backend: nobody looks and nobody types. The key script stands in for the person, its
// "shot" and "dump" lines save what the screen shows, and the clock is virtual (a session of minutes
// runs in a moment) unless the session asks for the real one (--realtime).
#pragma once

#include <string>

#include "platform/core/backend.h"

namespace pc {

class HeadlessBackend final : public Backend {
public:
    enum class Clock { virtual_time, real_time };
    explicit HeadlessBackend(Clock clock = Clock::virtual_time) : clock_(clock) {}

    bool virtual_clock() const override { return clock_ == Clock::virtual_time; }
    bool window() const override { return false; }
    void present(const Display&) override {}
    void poll_events(InputSink&) override {}
    void speaker(unsigned) override {}
    bool save_shot(const Display& display, const std::string& path, std::string& error) override;
    bool save_dump(const Display& display, const std::string& path, std::string& error) override;
    bool save_window_shot(const Display& display, SidePanel* panel, std::uint64_t now_us,
                          const std::string& path, std::string& error) override;

private:
    Clock clock_;
};

}  // namespace pc
