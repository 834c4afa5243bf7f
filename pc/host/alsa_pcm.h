// The sound card's PCM device on ALSA, for playback and capture (pc/pcm.h). Both run on the
// program's flow, opened non-blocking: no thread of their own, so nothing to share. Playback
// starts with its first frame; capture with its first read.
//
// ALSA reports its failures on standard error, across the drawn screen. Its words are kept
// instead, the first of each failing call, so that a refusal can say why in the library's own
// terms ("cannot find card '0'", "Unknown PCM usb").
#pragma once

#ifndef CBMTAPE_LINKS_PC_HOST
#error "pc/host is the host back end: only targets that link cbm_pc_host include it"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "pc/pcm.h"

namespace pc::host {

// Keeps ALSA off standard error, for the whole process; its words go to AlsaWords instead.
void QuietAlsa();
// Why the last ALSA call on this thread that failed with `error` did: the library's first
// message since ForgetAlsaWords, then the error's own text.
std::string AlsaWords(int error);
void ForgetAlsaWords();

// The playback device and the capture device `device` in `format` (16-bit frames), or nothing and
// `why`. `frames` (when not null) counts the frames either moves: the host takes it for the
// program being busy, however long it waits between frames. A capture that allows no conversion
// refuses a format the device would only reach through ALSA's own resampling, channel mixing or
// sample conversion.
std::unique_ptr<PcmPlayback> OpenAlsaPlayback(const std::string& device, PcmFormat format,
                                              std::string& why, std::uint64_t* frames = nullptr);
std::unique_ptr<PcmCapture> OpenAlsaCapture(const std::string& device, PcmFormat format,
                                            std::string& why, std::uint64_t* frames = nullptr,
                                            PcmConversion conversion = PcmConversion::Allowed);

}  // namespace pc::host
