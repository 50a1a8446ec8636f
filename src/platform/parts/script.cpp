// Parsing the key script.
#include "platform/parts/script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "platform/dos_keys.h"

namespace pc {

namespace {

struct Named {
    const char* name;
    int code;
    bool extended;  // 0 first, then `code` as the scan code
};

constexpr Named NAMED_KEYS[] = {
    {"Enter", dos_keys::ENTER, false},
    {"Esc", dos_keys::ESC, false},
    {"Space", dos_keys::SPACE, false},
    {"Tab", dos_keys::TAB, false},
    {"Backspace", dos_keys::BACKSPACE, false},
    {"Up", dos_keys::UP, true},
    {"Down", dos_keys::DOWN, true},
    {"Left", dos_keys::LEFT, true},
    {"Right", dos_keys::RIGHT, true},
    {"Home", dos_keys::HOME, true},
    {"End", dos_keys::END, true},
    {"PgUp", dos_keys::PGUP, true},
    {"PgDn", dos_keys::PGDN, true},
    {"Ins", dos_keys::INS, true},
    {"Del", dos_keys::DEL, true},
    {"F1", dos_keys::function_key(1), true},
    {"F2", dos_keys::function_key(2), true},
    {"F3", dos_keys::function_key(3), true},
    {"F4", dos_keys::function_key(4), true},
    {"F5", dos_keys::function_key(5), true},
    {"F6", dos_keys::function_key(6), true},
    {"F7", dos_keys::function_key(7), true},
    {"F8", dos_keys::function_key(8), true},
    {"F9", dos_keys::function_key(9), true},
    {"F10", dos_keys::function_key(10), true},
    {"F11", dos_keys::function_key(11), true},
    {"F12", dos_keys::function_key(12), true},
};

bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of a line up to a comment.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) i++;
        if (i >= line.size() || line[i] == '#') break;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) i++;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

std::vector<int> key_codes(const std::string& name) {
    if (name.size() == 1) return {static_cast<unsigned char>(name[0])};
    for (const Named& k : NAMED_KEYS) {
        if (same_name(name, k.name)) {
            if (k.extended) return {dos_keys::EXTENDED, k.code};
            return {k.code};
        }
    }
    return {};
}

bool parse_script(const std::string& text, Script& script, std::string& error) {
    script = Script{};
    std::uint64_t now_us = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = words_of(line);
        if (words.empty()) continue;
        const std::string& command = words[0];
        ScriptEvent event;
        event.at_us = now_us;
        event.line = number;
        if (command == "wait") {
            if (words.size() != 2) return fail("wait takes one number of milliseconds, as in 'wait 500'");
            std::uint64_t ms = 0;
            const char* first = words[1].data();
            const char* last = first + words[1].size();
            auto [end, ec] = std::from_chars(first, last, ms);
            if (ec != std::errc{} || end != last || ms > SCRIPT_MAX_MS)
                return fail("'" + words[1] + "' is not a number of milliseconds (at most " +
                            std::to_string(SCRIPT_MAX_MS) + ")");
            // The moments are kept in microseconds: their sum must not wrap round to the start.
            if (ms > SCRIPT_MAX_MS - now_us / 1000)
                return fail("the waits add up to more than " + std::to_string(SCRIPT_MAX_MS) +
                            " ms (about 31 years)");
            now_us += ms * 1000;
        } else if (command == "key") {
            if (words.size() < 2) return fail("key needs at least one key, as in 'key a Enter'");
            for (std::size_t i = 1; i < words.size(); i++) {
                if (same_name(words[i], PAUSE_KEY)) {
                    event.kind = ScriptEvent::Kind::emergency_stop;
                    script.events.push_back(event);
                    continue;
                }
                std::vector<int> codes = key_codes(words[i]);
                if (codes.empty())
                    return fail("unknown key '" + words[i] +
                                "' (a single character, or Enter, Esc, Space, Tab, Backspace, Up, Down, "
                                "Left, Right, Home, End, PgUp, PgDn, Ins, Del, F1..F12, Pause)");
                for (int code : codes) {
                    event.kind = ScriptEvent::Kind::key;
                    event.value = code;
                    script.events.push_back(event);
                }
            }
        } else if (command == "type") {
            // The text is everything after the one blank that follows the command.
            std::size_t start = line.find("type") + 4;
            if (start < line.size()) start++;
            if (start >= line.size()) return fail("type needs the text to type, as in 'type plan'");
            for (std::size_t i = start; i < line.size(); i++) {
                event.kind = ScriptEvent::Kind::key;
                event.value = static_cast<unsigned char>(line[i]);
                script.events.push_back(event);
            }
        } else if (command == "shot" || command == "dump") {
            if (words.size() != 2)
                return fail(command + " takes one file name, as in '" + command + " menu." +
                            (command == "shot" ? "png'" : "txt'"));
            event.kind = command == "shot" ? ScriptEvent::Kind::shot : ScriptEvent::Kind::dump;
            event.file = words[1];
            script.events.push_back(event);
        } else if (command == "window-shot") {
            if (words.size() != 2)
                return fail("window-shot takes one file name, as in 'window-shot run.png'");
            event.kind = ScriptEvent::Kind::window_shot;
            event.file = words[1];
            script.events.push_back(event);
        } else if (command == "sensor") {
            if (words.size() != 2 || (words[1] != "0" && words[1] != "1"))
                return fail("sensor takes 0 or 1, as in 'sensor 1'");
            event.kind = ScriptEvent::Kind::sensor;
            event.value = words[1] == "1";
            if (script.first_sensor_line == 0) script.first_sensor_line = number;
            script.events.push_back(event);
        } else if (command == "latch") {
            if (words.size() < 2) return fail("latch needs the reason, as in 'latch the bridge restarted'");
            event.kind = ScriptEvent::Kind::latch;
            for (std::size_t i = 1; i < words.size(); i++) event.file += (i > 1 ? " " : "") + words[i];
            script.events.push_back(event);
        } else if (command == "hold") {
            int ms = 0;
            const char* first = words.size() == 2 ? words[1].data() : nullptr;
            const char* last = first ? first + words[1].size() : nullptr;
            const auto [end, ec] = first ? std::from_chars(first, last, ms) : std::from_chars_result{};
            if (!first || ec != std::errc{} || end != last || ms < 1 || ms > 3600000)
                return fail(
                    "hold takes the milliseconds the program stands still, 1 to 3600000, as in 'hold 1500'");
            event.kind = ScriptEvent::Kind::hold;
            event.value = ms;
            script.events.push_back(event);
        } else {
            return fail("unknown command '" + command +
                        "' (use wait, key, type, shot, window-shot, dump, sensor, latch or hold)");
        }
    }
    script.end_us = now_us;
    return true;
}

bool read_script_file(const std::string& path, std::string& text, std::string& error) {
    const std::string named = "velkor: the key script '" + path + "' ";
    const std::string what_to_do = ": give a key script file with --script=FILE";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "velkor: cannot read the key script '" + path + "': give an existing file with --script=FILE";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = named + "is a folder" + what_to_do;
        return false;
    }
    // A device (/dev/zero, a terminal) may never end; only a file or a pipe holds a script.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = named + "is a device, not a file" + what_to_do;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "velkor: cannot read the key script '" + path + "': " + std::strerror(errno) + what_to_do;
        return false;
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "velkor: cannot read the key script '" + path + "': " + std::strerror(errno) + what_to_do;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > SCRIPT_MAX_BYTES) {
            error = named + "goes on past " + std::to_string(SCRIPT_MAX_BYTES >> 20) +
                    " MB, too long for a key script" + what_to_do;
            ::close(fd);
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace pc
