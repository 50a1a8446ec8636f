// Following the run: its steps rebuilt from what the machine tells.
#include "check/run_watch.h"

#include <utility>

#include "platform/core/computer.h"
#include "platform/lpt.h"
#include "platform/pc.h"
#include "screens.h"
#include "timetable/timetable.h"

namespace pc::check {

void RunWatch::field_read(std::uint64_t now_us, const FieldRead& read) {
    now_ms_ = now_us / 1000;
    if (ended_ || !reads_.own()) return;
    pending_.push_back(read);
    end_.last_read_end = read.to;
    progress_(read.to, steps_, now_ms_);
}

void RunWatch::stream_moved(long from, long to) {
    reads_.moved(from, to);
}

void RunWatch::data_written(std::uint64_t now_us, int byte) {
    if (ended_) return;
    if (current_) done_(*current_);
    current_.reset();
    if (steps_ >= static_cast<std::size_t>(MOST_STEPS))
        stop(now_us, "the check stops after " + std::to_string(MOST_STEPS) + " steps");
    if (misread_in_a_row_ >= MOST_MISREAD_IN_A_ROW)
        stop(now_us, "the check stops after " + std::to_string(MOST_MISREAD_IN_A_ROW) +
                         " steps in a row that the run misreads");
    const bool end_record = pending_.empty() || pending_.front().result == END_OF_FILE ||
                            pending_.front().value == velkor::END_RECORD;
    if (end_record) {
        ended_ = true;
        end_.at_ms = now_us / 1000;
        if (!pending_.empty()) end_.end_read = pending_.front();
        return;
    }
    current_.emplace();
    current_->reads = std::move(pending_);
    pending_.clear();
    current_->start_ms = now_us / 1000;
    current_->command = byte;
    steps_++;
}

void RunWatch::status_read(std::uint64_t now_us, int status) {
    if (ended_ || !current_ || current_->arrival_ms || current_->stepped_on) return;
    if (status & lpt::ARRIVED) current_->arrival_ms = now_us / 1000;
}

void RunWatch::event(const Event& event) {
    if (const auto* read = std::get_if<events::FieldRead>(&event.what)) {
        field_read(event.at_us, *read);
    } else if (const auto* moved = std::get_if<events::StreamMoved>(&event.what)) {
        stream_moved(moved->from, moved->to);
    } else if (const auto* write = std::get_if<events::PortWrite>(&event.what)) {
        if (write->port == lpt::DATA) data_written(event.at_us, write->value & 0xff);
    } else if (const auto* port = std::get_if<events::PortRead>(&event.what)) {
        if (port->status >= 0) status_read(event.at_us, port->status);
    } else if (const auto* tone = std::get_if<events::Sound>(&event.what)) {
        sound(event.at_us, tone->frequency);
    }
}

void RunWatch::sound(std::uint64_t now_us, unsigned frequency) {
    if (ended_ || !current_) return;
    if (frequency != 0) {
        current_->ticks++;
        now_ms_ = now_us / 1000;
        progress_(end_.last_read_end, steps_, now_ms_);
        if (++countdown_s_ > MOST_COUNTDOWN_S) {
            done_(*current_);
            current_.reset();
            stop(now_ms_ * 1000, "the check stops once the run has counted down " +
                                     std::to_string(MOST_COUNTDOWN_S) + " s (" +
                                     std::to_string(MOST_COUNTDOWN_S / 86400) + " days)");
        }
    }
}

int RunWatch::stalled(std::uint64_t) {
    if (ended_ || !current_ || current_->stepped_on) return -1;
    current_->stepped_on = true;
    return velkor::STEP_ON;
}

void RunWatch::stop(std::uint64_t now_us, std::string why) {
    ended_ = true;
    end_.at_ms = now_us / 1000;
    end_.stopped = std::move(why);
    throw Shutdown{0};  // the machine ends the run there, the train stopped, its files closed
}

}  // namespace pc::check
