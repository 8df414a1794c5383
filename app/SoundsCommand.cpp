// `inkmarch sounds --out DIR`: every sound effect the game makes, as WAV files to listen to while
// tuning a recipe, with its length and loudness.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "feedback/Sounds.h"
#include "platform/audio/Synth.h"

namespace inkmarch {

namespace {

// Renders each entry of the Sound enum through the synth at the chosen rate, measures peak and
// RMS, and writes the samples with a hand-built WAV header. RunSounds goes on after a file that
// cannot be written and reports the failure in its exit code. The printed gain is not applied to
// the samples.
struct SoundsOptions {
  std::string out;
  int rate = 48000;
};

// Writes the low bytes of v, lowest first, whatever the machine's own byte order: 48000 in four
// bytes becomes 80 BB 00 00.
void Put(std::ofstream& f, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(char((v >> (8 * i)) & 0xff));
}

// 16-bit mono PCM.
bool WriteWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate) {
  std::ofstream f(path, std::ios::binary);
  const std::uint32_t data = std::uint32_t(samples.size() * 2);
  f.write("RIFF", 4);
  // The size field counts what follows it: 36 bytes of header plus the samples.
  Put(f, 36 + data, 4);
  f.write("WAVEfmt ", 8);
  Put(f, 16, 4);
  Put(f, 1, 2);
  Put(f, 1, 2);
  Put(f, std::uint32_t(rate), 4);
  Put(f, std::uint32_t(rate) * 2, 4);
  Put(f, 2, 2);
  Put(f, 16, 2);
  f.write("data", 4);
  Put(f, data, 4);
  // Clamping keeps a sample beyond full scale from wrapping round to the other sign. Passing
  // through int16_t keeps the two's complement bytes: -1.0 becomes -32767, written as 01 80.
  for (float s : samples) Put(f, std::uint32_t(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f))), 2);
  // Closed before the test, so that an error while flushing counts too.
  f.close();
  return bool(f);
}

int RunSounds(const SoundsOptions& o) {
  std::error_code ec;
  // The error code is not looked at here; a folder that could not be made shows up as a failed
  // write below.
  std::filesystem::create_directories(o.out, ec);
  int status = 0;
  for (int i = 0; i < int(Sound::Count); ++i) {
    const platform::SoundEffect effect = MakeSoundEffect(Sound(i));
    const std::vector<float> samples = platform::RenderSynth(effect.recipe, o.rate);
    const std::filesystem::path file = std::filesystem::path(o.out) / (effect.name + ".wav");
    float peak = 0.0f;
    double sum = 0.0;
    for (float s : samples) {
      peak = std::max(peak, std::abs(s));
      sum += double(s) * s;
    }
    // A sound without samples would divide by zero.
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
    if (!WriteWav(file, samples, o.rate)) {
      std::fprintf(stderr, "sounds: cannot write %s\n", file.string().c_str());
      status = 1;
      continue;
    }
    std::printf("%-11s %5.3f s  peak %4.2f  rms %4.2f  gain %4.2f  %s\n", effect.name.c_str(),
                double(samples.size()) / o.rate, double(peak), rms, double(effect.gain), file.string().c_str());
  }
  return status;
}

}  // namespace

void AddSoundsCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<SoundsOptions>();
  CLI::App* cmd = app.add_subcommand("sounds", "Write every sound effect the game makes as a WAV file");
  cmd->add_option("--out", options->out, "Folder for the WAV files")->required();
  AddNumberOption(*cmd, "--rate", options->rate, 8000, 192000, "Samples a second");
  cmd->callback([options, &exitCode] { exitCode = RunSounds(*options); });
}

}  // namespace inkmarch
