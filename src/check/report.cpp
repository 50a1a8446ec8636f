// The report: the listing of the steps, the warnings above it, the total below.
#include "check/report.h"

#include "platform/parts/port_words.h"

namespace pc::check {

bool Report::step(const Step& step) {
    const Record r = judge_.record_of(step);
    list(step, r);
    return judge_.judge(step, r);
}

int Report::write(const RunEnd& end, std::FILE* out) {
    judge_.end(end);
    flush_listing();
    std::fprintf(out, "%s\n", path_.c_str());
    for (const Warnings::Warning* w : warnings_.by_line()) {
        std::string also;
        if (w->count > 1) {
            also = " (also line";
            also += w->count > 2 ? "s " : " ";
            for (std::size_t i = 0; i < w->more.size(); i++)
                also += (i ? ", " : "") + std::to_string(w->more[i]);
            if (w->count - 1 > static_cast<long long>(w->more.size()))
                also +=
                    " and " + std::to_string(w->count - 1 - static_cast<long long>(w->more.size())) + " more";
            also += ")";
        }
        std::fprintf(out, "%s:%d: warning: %s%s\n", path_.c_str(), w->line, w->text.c_str(), also.c_str());
    }
    std::fwrite(listing_.data(), 1, listing_.size(), out);
    if (unlisted_ > 0)
        std::fprintf(out, "  ... %s not listed, to line %d\n",
                     plural(unlisted_, "more step", "more steps").c_str(), last_unlisted_line_);
    const std::uint64_t origin = steps_ ? first_ms_ : end.at_ms;
    std::fprintf(
        out, "  total %s, %s%s\n", seconds(end.at_ms - origin).c_str(),
        plural(steps_, "step", "steps").c_str(),
        warnings_.empty()
            ? ""
            : (", " + plural(static_cast<long long>(warnings_.size()), "warning", "warnings") + " (above)")
                  .c_str());
    return static_cast<int>(warnings_.size());
}

void Report::list(const Step& step, const Record& r) {
    if (steps_ == 0) first_ms_ = step.start_ms;
    steps_++;
    // What makes a step the same as the one before: its record as read, its command, how it
    // ends (an arrival's time aside).
    const Kind kind = {r.direction,
                       r.speed_ok ? r.speed : -1,
                       r.wait_ok ? r.wait : NOT_READ,
                       r.station_read && r.station_ok ? r.station : NOT_READ,
                       step.command,
                       step.stepped_on   ? -2
                       : step.arrival_ms ? -1
                                         : step.ticks};
    if (same_ > 0 && kind == same_kind_) {
        same_++;
        same_line_ = r.line;
        same_ms_ = step.start_ms;
        return;
    }
    flush_listing();
    if (listed_ >= LISTED_STEPS) {
        unlisted_++;
        last_unlisted_line_ = r.line;
        return;
    }
    const std::string record = shown(r.direction) + "," + (r.speed_ok ? shown(r.speed) : std::string()) +
                               "," + (r.wait_ok ? std::to_string(r.wait) : "?") + "," +
                               (r.station_read && r.station_ok ? std::to_string(r.station) : "?");
    std::string how;
    if (step.stepped_on)
        how = "never arrives (stepped on)";
    else if (step.arrival_ms)
        how = "arrival after " + seconds(*step.arrival_ms - step.start_ms);
    else if (step.ticks > 0)
        how = "countdown of " + std::to_string(step.ticks) + " s";
    else
        how = "ended by the run";
    char line[240];
    std::snprintf(line, sizeof line, "  %10s  line %-4d %-14s %s %-20s %s\n",
                  seconds(step.start_ms - first_ms_).c_str(), r.line, record.c_str(),
                  hex(step.command).c_str(), command_words(step.command).c_str(), how.c_str());
    listing_ += line;
    listed_++;
    same_ = 1;
    same_kind_ = kind;
}

void Report::flush_listing() {
    if (same_ > 1) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "  %10s  ... the same step %lld more %s, the last on line %d at %s\n", "", same_ - 1,
                      same_ == 2 ? "time" : "times", same_line_, seconds(same_ms_ - first_ms_).c_str());
        listing_ += line;
    }
    same_ = 0;
}

}  // namespace pc::check
