// The PC speaker in the window: a square wave on the sound card, the tones timed by ToneTrack.
//
// The sound device is open only while tones are due: a thread of the speaker's own opens it (and
// SDL's audio with it) when a tone comes, and closes both once the speaker has been silent for
// LINGER_MS, so that between tones no audio thread, no hot-plug watch and no sound server wakes the
// machine. Opening and closing (which can take tens of milliseconds, and SDL's ALSA hot-plug watch
// up to a tenth of a second to let go) never hold up the program's thread: it only stamps and
// queues the change. The countdown's ticks, a second apart, keep the device open between them.
#pragma once

#include <SDL_audio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sdl/tone_track.h"

namespace pc {

class SdlSpeaker {
public:
    static constexpr std::uint64_t LINGER_MS = 1500;

    SdlSpeaker() = default;
    ~SdlSpeaker() { stop(); }
    SdlSpeaker(const SdlSpeaker&) = delete;
    SdlSpeaker& operator=(const SdlSpeaker&) = delete;

    // The speaker sounds `frequency` Hz from now on (0: silence). SDL's events must be up.
    void set(unsigned frequency);
    // Closes the sound device if it is open and ends the speaker's thread; before SDL goes.
    void stop();

private:
    void run();
    bool open_device();
    void close_device();
    static void callback(void* self, Uint8* stream, int len);

    ToneTrack track_;
    std::mutex lock_;  // what follows, between the program's thread and the speaker's
    std::condition_variable wake_;
    bool stopping_ = false;
    bool started_ = false;
    std::thread thread_;
    // The speaker's thread only:
    SDL_AudioDeviceID device_ = 0;
    bool audio_up_ = false;
    bool no_sound_ = false;  // no sound device: the program runs silent
};

}  // namespace pc
