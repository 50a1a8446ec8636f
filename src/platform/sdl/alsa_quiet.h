// ALSA writes its own error lines to standard error ("ALSA lib confmisc.c:855:(parse_card) cannot
// find card '0'" and seven more) when SDL looks for a sound card on a machine without one. The
// program then runs silent, which is fine; the lines only alarm the person who started it.
#pragma once

namespace pc {

// Turns ALSA's error printing off for this process, before SDL opens audio. Does nothing when
// ALSA's library is not installed (SDL then does not use it either).
void quiet_alsa();

}  // namespace pc
