// The PC speaker in the window: a square wave at the program's frequency on the sound card, made by
// SDL's audio callback on its own thread.
#pragma once

#include <SDL_audio.h>

#include <atomic>

namespace pc {

// The speaker's state shared with the audio thread, which reads only the atomic frequency and its
// own phase.
struct Speaker {
    static constexpr int ASKED_RATE = 44100;

    std::atomic<unsigned> frequency{0};
    double phase = 0.0;  // audio thread only
    int rate = ASKED_RATE;

    // Fills `stream` with the square wave, or with silence for 0 Hz or a tone the rate cannot carry.
    static void callback(void* userdata, Uint8* stream, int len);
};

// Opens the sound device and starts `speaker` on it; 0 without a sound device, and the program runs
// silent. SDL's events must be up.
SDL_AudioDeviceID open_speaker(Speaker& speaker);

}  // namespace pc
