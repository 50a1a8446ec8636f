// The exhibition: the keys that start a run and end the program, and the run followed step by step.
#include "exhibition.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/lpt.h"
#include "platform/parts/port_words.h"
#include "platform/pc.h"
#include "screens.h"
#include "timetable/timetable.h"
#include "typed_name.h"

namespace velkor {

namespace {

std::string shown(const pc::FieldRead& read, bool character) {
    if (read.result < 1) return "?";
    if (!character) return std::to_string(read.value);
    const int c = read.value;
    if (c > ' ' && c < 127) return std::string(1, static_cast<char>(c));
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", c & 0xff);
    return text;
}

std::string seconds(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%01llu s", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us / 100000 % 10));
    return text;
}

}  // namespace

Exhibition::Exhibition(Plan plan, std::FILE* journal, std::FILE* errors,
                       std::function<void(const std::string&)> status)
    : plan_(std::move(plan)),
      typed_(typed_name(plan_.file)),
      journal_(journal),
      errors_(errors),
      status_(std::move(status)) {}

std::vector<int> Exhibition::start_keys() const {
    return automatic_run_keys(typed_);
}

void Exhibition::press(const std::vector<int>& keys) {
    if (!machine_) return;
    for (int key : keys) machine_->type_ahead(key);
}

void Exhibition::journal(const std::string& line) {
    if (!journal_lost_ && (std::fprintf(journal_, "%s\n", line.c_str()) < 0 || std::fflush(journal_) != 0)) {
        // The runs go on (the train is not at stake), but the day's log has a hole: said once, and
        // the program's end says it too.
        journal_lost_ = true;
        std::fprintf(errors_,
                     "velkor: cannot write the exhibition's journal: %s; its lines are lost from here\n",
                     std::strerror(errno));
        std::fflush(errors_);
        if (machine_) machine_->output_lost();
    }
    if (status_) status_(line);
}

void Exhibition::stop(const std::string& why, int status) {
    if (stopped_) return;
    stopped_ = true;
    std::fprintf(errors_, "velkor: %s\n", why.c_str());
    std::fflush(errors_);
    if (status_) status_(why);
    if (!plan_.attended && machine_) machine_->request_end("exhibition-stop", status);
}

// ---------------------------------------------------------------------------------------------
// What the machine tells

void Exhibition::event(const pc::Event& event) {
    namespace events = pc::events;
    if (const auto* open = std::get_if<events::Open>(&event.what)) {
        opened(*open);
    } else if (const auto* screen = std::get_if<events::Screen>(&event.what)) {
        // The text screens back while a run is going on: a person left it at its quit question
        // (ESC, 'a'); the program is at its menu, and no run follows.
        if (!screen->graphics && in_run_) run_left(event.at_us);
    } else if (const auto* write = std::get_if<events::PortWrite>(&event.what)) {
        if (write->port == pc::lpt::DATA) data_written(event.at_us, write->value & 0xff);
    } else if (const auto* read = std::get_if<events::FieldRead>(&event.what)) {
        field_read(*read);
    } else if (const auto* moved = std::get_if<events::StreamMoved>(&event.what)) {
        stream_moved(moved->from, moved->to);
    } else if (const auto* latch = std::get_if<events::Latch>(&event.what)) {
        latched(latch->reason);
    } else if (const auto* failure = std::get_if<events::PortFailed>(&event.what)) {
        port_failed(failure->what);
    }
}

// The program opening the timetable for a run.
void Exhibition::opened(const pc::events::Open& open) {
    if (open.name != opened_name() || open.mode != "r") return;
    if (open.ok) {
        run_begins();
    } else {
        stop("the exhibition stops: the timetable " + plan_.file + " cannot be opened for run " +
                 std::to_string(runs_ + 1),
             CANNOT_OPEN);
    }
}

void Exhibition::latched(const std::string& reason) {
    stop("the exhibition stops: the train was stopped (" + reason +
             "); it is not started again without a person" +
             (plan_.attended ? std::string(": the screen says what to do")
                             : ": start the program again once the layout is seen to"),
         STOPPED_FOR_A_PERSON);
}

// A device that failed discards every write from now on: the train stands, and a run would wait
// for an arrival that never comes. It needs a person as a latch does.
void Exhibition::port_failed(const std::string& what) {
    stop("the exhibition stops: " + what + "; the train stands" +
             (plan_.attended ? std::string(": the screen says so")
                             : ": start the program again once the device is seen to"),
         STOPPED_FOR_A_PERSON);
}

void Exhibition::field_read(const pc::FieldRead& read) {
    if (in_run_ && reads_.own()) pending_.push_back(read);
}

void Exhibition::stream_moved(long from, long to) {
    if (!in_run_) return;
    reads_.moved(from, to);
}

void Exhibition::data_written(std::uint64_t now_us, int byte) {
    if (!in_run_) return;
    if (pending_.empty()) {
        // A pause, the quit question or the end's second all-stop write; or the all-stop after a
        // step whose speed 'k' ended the run.
        if (byte == 0 && speed_ended_) run_ends(now_us);
        return;
    }
    const pc::FieldRead& direction = pending_.front();
    if (direction.result == pc::END_OF_FILE || direction.value == END_RECORD) {
        run_ends(now_us);
    } else {
        step(now_us, byte);
    }
    pending_.clear();
}

// ---------------------------------------------------------------------------------------------
// The run

void Exhibition::run_begins() {
    in_run_ = true;
    runs_++;
    steps_ = 0;
    pending_.clear();
    reads_ = {};
    speed_ended_ = false;
    journal("run " + std::to_string(runs_) + " of " + plan_.file + " begins");
}

void Exhibition::step(std::uint64_t now_us, int byte) {
    if (steps_++ == 0) first_step_us_ = now_us;
    // The record as the run read it: direction, speed, wait, station.
    std::string record;
    for (std::size_t i = 0; i < 4; i++) {
        if (i) record += ",";
        record += i < pending_.size() ? shown(pending_[i], i < 2) : "?";
    }
    speed_ended_ = pending_.size() > 1 && pending_[1].result >= 1 && pending_[1].value == END_RECORD;
    char command[8];
    std::snprintf(command, sizeof command, "0x%02x", byte & 0xff);
    journal("run " + std::to_string(runs_) + ", step " + std::to_string(steps_) + ": " + record + ": " +
            command + " " + pc::command_words(byte));
}

namespace {

std::string steps_and_time(int steps, std::uint64_t us) {
    return std::to_string(steps) + (steps == 1 ? " step, " : " steps, ") + seconds(us);
}

}  // namespace

void Exhibition::run_left(std::uint64_t now_us) {
    in_run_ = false;
    journal("run " + std::to_string(runs_) + " of " + plan_.file + " ended at the keys after " +
            steps_and_time(steps_, steps_ ? now_us - first_step_us_ : 0));
}

void Exhibition::run_ends(std::uint64_t now_us) {
    in_run_ = false;
    journal("run " + std::to_string(runs_) + " of " + plan_.file + " ended after " +
            steps_and_time(steps_, steps_ ? now_us - first_step_us_ : 0));
    if (stopped_) return;
    // The run now waits for a key at its end prompt; the menu comes back after it.
    if (plan_.repeat) {
        std::vector<int> keys = {ANY_KEY};
        const std::vector<int> start = start_keys();
        keys.insert(keys.end(), start.begin() + 1, start.end());
        press(keys);
    } else if (!plan_.attended) {
        // Nobody at the keys: the program ends as a person would end it.
        press({ANY_KEY, ESC, YES, ANY_KEY});
    }
}

}  // namespace velkor
