// The PC speaker in the window: the square wave's samples and the opening of the sound device.
#include "platform/sdl/sdl_speaker.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>

#include "platform/sdl/alsa_quiet.h"

namespace pc {
namespace {

constexpr std::int16_t AUDIO_AMPLITUDE = 6000;

}  // namespace

void Speaker::callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<Speaker*>(userdata);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const int count = len / static_cast<int>(sizeof(std::int16_t));
    const unsigned hz = self->frequency.load(std::memory_order_relaxed);
    if (hz == 0 || hz > static_cast<unsigned>(self->rate / 2)) {
        std::fill(out, out + count, std::int16_t{0});
        self->phase = 0.0;
        return;
    }
    const double step = static_cast<double>(hz) / self->rate;
    double phase = self->phase;
    for (int i = 0; i < count; ++i) {
        out[i] = phase < 0.5 ? AUDIO_AMPLITUDE : static_cast<std::int16_t>(-AUDIO_AMPLITUDE);
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
    }
    self->phase = phase;
}

// The speaker is a nicety: without a sound device the program runs silent.
SDL_AudioDeviceID open_speaker(Speaker& speaker) {
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioSpec want{};
    want.freq = Speaker::ASKED_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &Speaker::callback;
    want.userdata = &speaker;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID audio =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (audio == 0) return 0;
    speaker.rate = have.freq;
    SDL_PauseAudioDevice(audio, 0);
    return audio;
}

}  // namespace pc
