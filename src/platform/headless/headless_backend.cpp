// The headless backend's shots and dumps: the picture's own.
#include "platform/headless/headless_backend.h"

#include "platform/picture/shots.h"

namespace pc {

bool HeadlessBackend::save_shot(const Display& display, const std::string& path, std::string& error) {
    return write_shot(display, path, error);
}

bool HeadlessBackend::save_dump(const Display& display, const std::string& path, std::string& error) {
    return write_dump(display, path, error);
}

bool HeadlessBackend::save_window_shot(const Display& display, SidePanel* panel, std::uint64_t now_us,
                                       const std::string& path, std::string& error) {
    return write_window_shot(display, panel, now_us, path, error);
}

}  // namespace pc
