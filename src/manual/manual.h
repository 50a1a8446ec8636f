// Manual control: driving the train from the keyboard, and its speed and direction panel.
#pragma once

namespace velkor {

void manual_control(const double* line, const double* stan);

// The five-bar panel with the bar at x = kr lit.
void kres(int kr);

}  // namespace velkor
