// The events' words, as the trace writes them.
#include "platform/core/events.h"

#include <cstdio>

namespace pc {

namespace {

template <class... F>
struct Visit : F... {
    using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

std::string port_word(const char* what, int port, int value, const char* after) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s 0x%03x 0x%04x%s", what, port & 0xffff, value & 0xffff, after);
    return buf;
}

}  // namespace

bool is_outside(const Event& event) {
    return !std::holds_alternative<events::PortRead>(event.what) &&
           !std::holds_alternative<events::Device>(event.what);
}

bool is_port(const Event& event) {
    return std::holds_alternative<events::PortRead>(event.what) ||
           std::holds_alternative<events::PortWrite>(event.what);
}

std::string event_text(const Event& event) {
    return std::visit(Visit{
                          [](const events::Key& e) { return "key " + std::to_string(e.code); },
                          [](const events::PortWrite& e) {
                              return port_word("outport", e.port, e.value, e.held ? " held" : "");
                          },
                          [](const events::PortRead& e) { return port_word("inport", e.port, e.value, ""); },
                          [](const events::Sound& e) {
                              return e.frequency ? "sound " + std::to_string(e.frequency)
                                                 : std::string("nosound");
                          },
                          [](const events::Open& e) {
                              return "open " + e.name + " " + e.mode + (e.ok ? " ok" : " fail") +
                                     (e.as.empty() ? "" : " as " + e.as);
                          },
                          [](const events::Screen& e) {
                              return std::string(e.graphics ? "screen graphics" : "screen text");
                          },
                          [](const events::Exit& e) { return "exit " + std::to_string(e.status); },
                          [](const events::Said& e) { return e.text; },
                          [](const events::Device& e) { return e.text; },
                      },
                      event.what);
}

}  // namespace pc
