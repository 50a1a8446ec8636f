// The events' words, as the trace writes them.
#include "platform/parts/events.h"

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
    return is_traced(event) && !std::holds_alternative<events::PortRead>(event.what) &&
           !std::holds_alternative<events::Device>(event.what);
}

bool is_port(const Event& event) {
    return std::holds_alternative<events::PortRead>(event.what) ||
           std::holds_alternative<events::PortWrite>(event.what);
}

bool is_traced(const Event& event) {
    return !std::holds_alternative<events::FieldRead>(event.what) &&
           !std::holds_alternative<events::StreamMoved>(event.what) &&
           !std::holds_alternative<events::TextShown>(event.what) &&
           !std::holds_alternative<events::PortFailed>(event.what);
}

std::string event_text(const Event& event) {
    return std::visit(
        Visit{
            [](const events::Key& e) { return "key " + std::to_string(e.code); },
            [](const events::PortWrite& e) {
                return port_word("outport", e.port, e.value, e.held ? " held" : "");
            },
            [](const events::PortRead& e) { return port_word("inport", e.port, e.value, ""); },
            [](const events::Sound& e) {
                return e.frequency ? "sound " + std::to_string(e.frequency) : std::string("nosound");
            },
            [](const events::Open& e) {
                return "open " + e.name + " " + e.mode + (e.ok ? " ok" : " fail") +
                       (e.as.empty() ? "" : " as " + e.as);
            },
            [](const events::Screen& e) {
                return std::string(e.graphics ? "screen graphics" : "screen text");
            },
            [](const events::Exit& e) { return "exit " + std::to_string(e.status); },
            [](const events::Latch& e) { return "latch " + e.reason; },
            [](const events::Unlatch&) { return std::string("unlatch"); },
            [](const events::StopKey& e) { return "stop " + std::to_string(e.code); },
            [](const events::Said& e) { return e.text; },
            [](const events::Device& e) { return e.text; },
            // Told to the watches alone: words for a reader of the events, never a
            // line of the trace.
            [](const events::FieldRead& e) {
                return std::string("field ") + e.format + " " + std::to_string(e.from) + " " +
                       std::to_string(e.to) + " " + std::to_string(e.result);
            },
            [](const events::StreamMoved& e) {
                return "moved " + std::to_string(e.from) + " " + std::to_string(e.to);
            },
            [](const events::TextShown& e) { return std::string(e.erased ? "erased " : "text ") + e.text; },
            [](const events::PortFailed& e) { return "port failed " + e.what; },
        },
        event.what);
}

}  // namespace pc
