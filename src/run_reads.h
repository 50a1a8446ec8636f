// Which of the automatic run's reads of its timetable are the run's own, for those beside main who
// follow the run from the file's reads (the exhibition, the dry run): the progress panel moves the
// file back to its start and reads it again, and once done moves it back to where the run stands.
#pragma once

namespace velkor {

class RunReads {
public:
    // A move of the file's position (fseek, rewind).
    void moved(long from, long to) {
        if (!rereading_) {
            rereading_ = true;
            run_at_ = from;
        } else if (to == run_at_ && run_at_ != 0) {
            // Back where the run stands (at 0 the run has read nothing and is over).
            rereading_ = false;
        }
    }
    // A read now is the run's own, not the panel's.
    bool own() const { return !rereading_; }

private:
    bool rereading_ = false;
    long run_at_ = 0;
};

}  // namespace velkor
