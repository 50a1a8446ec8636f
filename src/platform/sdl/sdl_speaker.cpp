// The PC speaker in the window: the speaker's thread that opens the sound device while tones are
// due and closes it after, and the audio callback that plays the tones.
#include "platform/sdl/sdl_speaker.h"

#include <SDL.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>

#include "platform/host/host_clock.h"
#include "platform/sdl/alsa_quiet.h"

namespace pc {

void SdlSpeaker::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void SdlSpeaker::set(unsigned frequency) {
    track_.change(monotonic_ns(), frequency);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!started_ && frequency != 0) {
            started_ = true;
            // The speaker's thread and SDL's audio thread, which it makes, take no signal: the
            // signals go to the program's thread and end its waits.
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &before);
            thread_ = std::thread([this] { run(); });
            pthread_setname_np(thread_.native_handle(), "velkor-speaker");
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
    }
    wake_.notify_one();
}

void SdlSpeaker::run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        const ToneTrack::Last last = track_.last();
        if (device_ == 0) {
            if (last.frequency != 0 && !no_sound_) {
                hold.unlock();
                const bool opened = open_device();
                hold.lock();
                if (opened) continue;
            }
            if (last.frequency == 0 || no_sound_) {
                if (no_sound_) track_.drop_pending();
                wake_.wait(hold);
            }
            continue;
        }
        // Open: closed once the speaker has been silent for LINGER_MS and its last change played.
        if (last.frequency == 0) {
            const std::uint64_t quiet_at = last.at_ns + LINGER_MS * 1000000ULL;
            const std::uint64_t now = monotonic_ns();
            if (now >= quiet_at && !track_.pending()) {
                hold.unlock();
                close_device();
                hold.lock();
                continue;
            }
            wake_.wait_for(hold, std::chrono::nanoseconds(now < quiet_at ? quiet_at - now : 1000000));
        } else {
            wake_.wait(hold);
        }
    }
    hold.unlock();
    close_device();
    // SDL keeps the state of each thread that calls it (its error text) until the thread says it
    // is done; it does so by itself only for the threads it made.
    SDL_TLSCleanup();
}

bool SdlSpeaker::open_device() {
    if (!audio_up_) {
        quiet_alsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            no_sound_ = true;
            return false;
        }
        audio_up_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    // Blocks of 10 ms: SDL's dummy and disk drivers sleep a block's whole milliseconds, and keep
    // time only with blocks of whole milliseconds.
    want.samples = 441;
    want.callback = &SdlSpeaker::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) {
        // No sound device: the program runs silent, and looks for none again.
        no_sound_ = true;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_up_ = false;
        return false;
    }
    track_.restart(have.freq);
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlSpeaker::close_device() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (audio_up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_up_ = false;
}

void SdlSpeaker::callback(void* self, Uint8* stream, int len) {
    auto* speaker = static_cast<SdlSpeaker*>(self);
    speaker->track_.render(reinterpret_cast<std::int16_t*>(stream),
                           len / static_cast<int>(sizeof(std::int16_t)), monotonic_ns());
}

}  // namespace pc
