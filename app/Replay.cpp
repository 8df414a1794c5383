/*
 * Stores a run's pointer input as the frames on which it changed, plays that list back frame by
 * frame, and converts it to and from JSON. Recorder and player share one rule, Carried: a frame
 * without an entry keeps the last place and held state and has no press or release. Only frames
 * that break the rule are stored, so both sides must apply it alike. SaveReplay passes its own
 * text through ParseReplay before writing, which means writer and reader have to change together.
 * DataFingerprint stands apart and condenses the level data into a string a replay can carry.
 */
#include "Replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/data/FileAccess.h"
#include "platform/data/JsonNumbers.h"

namespace inkmarch {

using nlohmann::json;
using platform::PointerState;

namespace {

constexpr const char* kFormat = "inkmarch-replay";
// Compared for equality when reading, so raising it makes this code refuse the replays recorded
// before.
constexpr int kVersion = 1;
// Below 2^24, so whole pixel positions up to this limit survive the conversion to float exactly.
constexpr double kMaxCoordinate = 1e6;

// The state a frame has when nothing changes: same place, same held, no edges.
PointerState Carried(const PointerState& last) {
  PointerState p;
  p.held = last.held;
  p.position = last.position;
  return p;
}

// Positions are compared exactly, without a tolerance: a move too small to matter on screen must
// still be recorded, or playback would feed the game a different value.
bool Same(const PointerState& a, const PointerState& b) {
  return a.pressed == b.pressed && a.held == b.held && a.released == b.released && a.position.x == b.position.x &&
         a.position.y == b.position.y;
}

std::string Flags(const PointerState& p) {
  std::string f;
  if (p.pressed) f += 'p';
  if (p.held) f += 'h';
  if (p.released) f += 'r';
  return f;
}

// Sixteen digits and the terminator fill the buffer. Zeros pad the front, so 255 becomes
// "00000000000000ff".
std::string Hex(std::uint64_t v) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

// Each digit shifts the value by one hex place: "1f" gives 1, then 1 * 16 + 15 = 31. The limit of
// 16 digits is what keeps the value within 64 bits. On failure `out` may hold the digits read so
// far.
bool ParseHex(const std::string& s, std::uint64_t& out) {
  if (s.empty() || s.size() > 16) return false;
  out = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    out = out * 16 + std::uint64_t(d);
  }
  return true;
}

// Returns false in every case, so a check can set the message and leave in one statement.
bool Fail(std::string& error, const std::string& field, const std::string& message) {
  error = "field \"" + field + "\": " + message;
  return false;
}

// Checks what an entry can show by itself; ParseReplay checks its frame against the run's length
// and the entry before. `c` must come in with its flags clear, since a flag already set is taken
// for a repeated letter.
bool ReadEntry(const json& e, size_t i, Replay::Change& c, std::string& error) {
  const std::string field = "input[" + std::to_string(i) + "]";
  if (!e.is_array() || e.size() != 4) return Fail(error, field, "expected [frame, flags, x, y]");
  if (!e[0].is_number_unsigned()) return Fail(error, field, "the frame must be a whole number from 0");
  c.frame = e[0].get<std::uint64_t>();
  if (!e[1].is_string()) return Fail(error, field, "the flags must be a string of p, h and r");
  for (char f : e[1].get<std::string>()) {
    // Order is free, so "hp" equals "ph", while "pp" fails on its second letter. An empty string
    // is valid: the pointer moved with nothing held.
    bool* flag = f == 'p' ? &c.pointer.pressed : f == 'h' ? &c.pointer.held : f == 'r' ? &c.pointer.released : nullptr;
    if (!flag || *flag) return Fail(error, field, "the flags must be a string of p, h and r, each at most once");
    *flag = true;
  }
  for (int k = 0; k < 2; ++k) {
    if (!e[2 + k].is_number() || !std::isfinite(e[2 + k].get<double>()) ||
        std::abs(e[2 + k].get<double>()) > kMaxCoordinate)
      return Fail(error, field, "the position must be two finite numbers of screen pixels");
  }
  // ReplayToJson widened these from float to double, so narrowing them again gives back the
  // recorded position.
  c.pointer.position = platform::Vec2(float(e[2].get<double>()), float(e[3].get<double>()));
  return true;
}

}  // namespace

// Compares before updating last_. A press at frame 31 differs from the carried state and is
// stored; holding still at 32 matches it and is not; a release at 33 is stored, and the idle frame
// 34 is not. Must be called for unchanged frames too, because frame_ counts the calls.
void ReplayRecorder::Add(const PointerState& pointer) {
  if (!Same(pointer, Carried(last_))) changes_.push_back({frame_, pointer});
  last_ = pointer;
  ++frame_;
}

PointerState ReplayPlayer::Next() {
  PointerState p = Carried(last_);
  const auto& changes = replay_->changes;
  // next_ moves on only when its entry's frame comes up. An entry whose frame had already passed
  // would never match and would block all entries after it, hence the rising order ParseReplay
  // demands.
  if (next_ < changes.size() && changes[next_].frame == frame_) p = changes[next_++].pointer;
  last_ = p;
  ++frame_;
  return p;
}

json ReplayToJson(const Replay& r) {
  json input = json::array();
  for (const Replay::Change& c : r.changes)
    input.push_back({c.frame, Flags(c.pointer), double(c.pointer.position.x), double(c.pointer.position.y)});
  json doc = {{"format", kFormat},
              {"version", kVersion},
              {"seed", r.seed},
              {"level", r.level},
              {"frameSeconds", r.frameSeconds},
              {"screen", {double(r.screenSize.x), double(r.screenSize.y)}},
              {"frames", r.frames},
              {"data", r.dataFingerprint}};
  // Left out when unknown; ParseReplay then leaves the optional empty instead of reading a hash of
  // 0.
  if (r.traceHash) doc["traceHash"] = Hex(*r.traceHash);
  doc["input"] = std::move(input);
  return doc;
}

// `out` is reset first and filled as the checks pass, so after a false return it may be partly
// filled and must not be played.
bool ParseReplay(const json& doc, Replay& out, std::string& error) {
  out = Replay{};
  if (!doc.is_object()) return Fail(error, "(root)", "expected an object");
  // Types are checked before values are read: json::value() throws on a mismatch.
  const auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || format->get<std::string>() != kFormat)
    return Fail(error, "format", "expected \"inkmarch-replay\"");
  // contains() has to come first: operator[] on a const json object is undefined for a missing
  // key.
  if (!doc.contains("version") || !doc["version"].is_number_integer() || doc["version"].get<std::int64_t>() != kVersion)
    return Fail(error, "version", "expected 1 (this build reads version 1 only)");
  // Comes after the version check, so a file of another version is refused for its version and not
  // for a field unknown here. A field added to ReplayToJson must be added to kKnown too, or saving
  // fails its own check.
  for (const auto& item : doc.items()) {
    static const char* kKnown[] = {"format", "version", "seed", "level", "frameSeconds", "screen",
                                   "frames", "data", "traceHash", "input"};
    const std::string& key = item.key();
    if (std::none_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return key == k; }))
      return Fail(error, key, "unknown field");
  }

  const auto seed = doc.find("seed");
  if (seed == doc.end() || !seed->is_number_unsigned()) return Fail(error, "seed", "expected a whole number from 0");
  out.seed = seed->get<std::uint64_t>();

  const auto level = doc.find("level");
  if (level == doc.end() || !platform::JsonToInt(*level, 0, kMaxLevelIndex, out.level))
    return Fail(error, "level", "expected a level index from 0 to " + std::to_string(kMaxLevelIndex));

  const auto frameSeconds = doc.find("frameSeconds");
  // Written as negated comparisons so that a NaN, which fails every comparison, is refused as
  // well.
  if (frameSeconds == doc.end() || !frameSeconds->is_number() || !(frameSeconds->get<double>() > 0.0) ||
      !(frameSeconds->get<double>() <= 1.0))
    return Fail(error, "frameSeconds", "expected a frame time above 0 and at most 1 second");
  out.frameSeconds = frameSeconds->get<double>();

  const auto screen = doc.find("screen");
  if (screen == doc.end() || !screen->is_array() || screen->size() != 2 || !(*screen)[0].is_number() ||
      !(*screen)[1].is_number())
    return Fail(error, "screen", "expected [width, height] in pixels");
  const double w = (*screen)[0].get<double>(), h = (*screen)[1].get<double>();
  if (!(w >= 1.0 && w <= 16384.0 && h >= 1.0 && h <= 16384.0))
    return Fail(error, "screen", "expected a width and height from 1 to 16384 pixels");
  out.screenSize = platform::Vec2(float(w), float(h));

  const auto frames = doc.find("frames");
  if (frames == doc.end() || !frames->is_number_unsigned() || frames->get<std::uint64_t>() > kMaxRunFrames)
    return Fail(error, "frames", "expected a number of frames from 0 to " + std::to_string(kMaxRunFrames));
  out.frames = frames->get<std::uint64_t>();

  if (const auto data = doc.find("data"); data != doc.end()) {
    if (!data->is_string() || data->get<std::string>().size() > 64) return Fail(error, "data", "expected a fingerprint");
    out.dataFingerprint = data->get<std::string>();
  }
  if (const auto hash = doc.find("traceHash"); hash != doc.end()) {
    std::uint64_t v = 0;
    if (!hash->is_string() || !ParseHex(hash->get<std::string>(), v))
      return Fail(error, "traceHash", "expected up to 16 hex digits");
    out.traceHash = v;
  }

  const auto input = doc.find("input");
  if (input == doc.end() || !input->is_array()) return Fail(error, "input", "expected an array of [frame, flags, x, y]");
  // Frames rise strictly from 0, so a run of 3 frames has room for entries at 0, 1 and 2 at most.
  if (input->size() > out.frames) return Fail(error, "input", "more entries than frames");
  out.changes.reserve(input->size());
  for (size_t i = 0; i < input->size(); ++i) {
    Replay::Change c;
    if (!ReadEntry((*input)[i], i, c, error)) return false;
    if (c.frame >= out.frames)
      return Fail(error, "input[" + std::to_string(i) + "]", "frame " + std::to_string(c.frame) + " is past the run's " +
                                                                 std::to_string(out.frames) + " frames");
    // The `<=` refuses a second entry for the same frame as well as a step backwards.
    if (!out.changes.empty() && c.frame <= out.changes.back().frame)
      return Fail(error, "input[" + std::to_string(i) + "]", "frames must rise from one entry to the next");
    out.changes.push_back(c);
  }
  return true;
}

// Builds and checks the whole text in memory, so a recording that fails the checks never touches
// an existing file.
bool SaveReplay(const Replay& replay, const std::filesystem::path& file, std::string& error) {
  // One input entry a line keeps the files diffable without bloating them.
  json doc = ReplayToJson(replay);
  json input = std::move(doc["input"]);
  doc.erase("input");
  std::string text = doc.dump();
  // The other fields are always present, so with the brace gone a comma and the input array can
  // follow as the last member, and the brace is added back at the end.
  text.pop_back();  // the closing brace
  text += ",\n\"input\": [";
  for (size_t i = 0; i < input.size(); ++i) text += (i ? ",\n  " : "\n  ") + input[i].dump();
  text += "\n]}\n";
  // What is recorded must play back: the text is read as --replay would read it before it is kept.
  std::string why;
  json again;
  Replay check;
  if (text.size() > platform::MaxFileBytes(platform::FileKind::Replay)) {
    error = file.string() + ": not written: the replay would be " + std::to_string(text.size()) +
            " bytes, more than the " + std::to_string(platform::MaxFileBytes(platform::FileKind::Replay)) +
            " a replay may hold";
    return false;
  }
  // Catches, for example, a pointer position beyond kMaxCoordinate or an entry at or past
  // `frames`, which the recorder itself does not check.
  if (!platform::ParseJsonText(text, file.string(), again, why) || !ParseReplay(again, check, why)) {
    error = file.string() + ": not written: the recording would not play back: " + why;
    return false;
  }
  return platform::WriteFileChecked(file, text, error);
}

bool LoadReplay(const std::filesystem::path& file, Replay& out, std::string& error) {
  json doc;
  if (!platform::ReadJsonFile(file, platform::FileKind::Replay, doc, error)) return false;
  if (!ParseReplay(doc, out, error)) {
    error = file.string() + ": not a replay this build can play: " + error;
    return false;
  }
  return true;
}

std::string DataFingerprint(const std::filesystem::path& dataDir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing; the walk ends
  // there and the files found so far are hashed.
  for (fs::recursive_directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = it->path().extension().string();
    // Paths are kept relative to dataDir, so the same data in another folder has the same
    // fingerprint.
    if (ext == ".json" || ext == ".ahap") files.push_back(fs::relative(it->path(), dataDir, ec));
  }
  // Directory order is unspecified and the hash depends on order, so without the sort equal data
  // could give different fingerprints.
  std::sort(files.begin(), files.end());
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::string_view bytes) {
    // Unsigned overflow wraps by definition, so the result is the same everywhere. Changing a
    // constant or the order of the steps would make every fingerprint already stored in a replay
    // mismatch.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  };
  for (const fs::path& f : files) {
    mix(f.generic_string());
    // A zero byte parts name from content; without it, name "a" with content "bc" would mix the
    // same bytes as "ab" with "c". The explicit length is needed because a view built from "\0"
    // alone would be empty.
    mix(std::string_view("\0", 1));
    // A file that cannot be read still changes the fingerprint; the load names it properly.
    std::string bytes, why;
    if (!platform::ReadRegularFile(dataDir / f, platform::FileKind::Data, bytes, why)) bytes = "\1unreadable";
    mix(bytes);
  }
  return Hex(h);
}

}  // namespace inkmarch
