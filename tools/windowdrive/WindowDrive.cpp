/*
 * Plays a fixed script of mouse and key input against the game, run as a child process on a
 * private virtual X display, and then judges what happened. The click targets come first, from a
 * headless load of the same scene. Each step then waits on presented frames or on an event in the
 * trace file the game is writing. Line counts taken between steps divide that trace into sections,
 * so moving a step or a mark changes which events a finding counts. The findings are worked out
 * after the game has ended, from the trace, the screenshots and the save.
 */
#include "WindowDrive.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "GameHost.h"
#include "InputScript.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/render/SceneRenderList.h"
#include "platform/store/SaveStore.h"
#include "platform/ui/Widgets.h"

namespace windowdrive {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::Vec2;
using platform::Vec3;

// The pointer refers into shots and is good only until that vector changes. A screenshot that
// could not be taken has no entry, so callers must expect null.
const Shot* DriveResult::FindShot(const std::string& name) const {
  for (const Shot& s : shots)
    if (s.name == name) return &s;
  return nullptr;
}

// Samples every second pixel both ways inside the overlay's place, inset so that its edges do not
// count. At 540 x 960 that is 200 x 240 = 48000 samples.
double OverlayCoverage(const Image& image) {
  // The overlay's window opens at ImGui's default place, 60 px from the corner, 420 x 520.
  const int x0 = 70, y0 = 90, x1 = std::min(image.width, 470), y1 = std::min(image.height, 570);
  // An image too small to reach the area gives 0.0, which reads the same as no overlay.
  if (x1 <= x0 || y1 <= y0) return 0.0;
  int dark = 0, all = 0;
  for (int y = y0; y < y1; y += 2) {
    for (int x = x0; x < x1; x += 2) {
      const std::uint8_t* p = image.At(x, y);
      ++all;
      if (p[0] < 48 && p[1] < 48 && p[2] < 48) ++dark;
    }
  }
  return all ? double(dark) / all : 0.0;
}

// Row y0 is included and y1 is not, and both are clamped to the image, so a band that runs off the
// picture is cut short.
int MinionBluePixels(const Image& image, int y0, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      // Blue must be bright and also lead the other channels: (60, 110, 200) counts, while white
      // fails because no channel leads.
      if (p[2] > 150 && p[2] > p[0] + 70 && p[2] > p[1] + 40) ++n;
    }
  }
  return n;
}

namespace {

// Reads the whole file afresh on each call. A missing file gives an empty list, which lets the
// drive poll before the game has written anything.
std::vector<Json> ReadTrace(const fs::path& path) {
  std::vector<Json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // The game may be halfway through writing the last line. Parsing without exceptions turns such
    // a fragment into a discarded value, which is skipped until a later read finds it whole.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

// Counts in the half-open range from..to, so one section's end mark can serve as the next one's
// start. Entries must be JSON objects, since value() throws on anything else.
size_t CountEvents(const std::vector<Json>& trace, const std::string& name, size_t from = 0, size_t to = SIZE_MAX) {
  size_t n = 0;
  for (size_t i = from; i < trace.size() && i < to; ++i)
    if (trace[i].value("ev", "") == name) ++n;
  return n;
}

// Where things are on the window: the same data loaded headless, seen through its camera at the
// window's size. Reference pixels map to window pixels as the window maps them back.
struct Plan {
  // A point stays empty when the scene did not load or the resolver could not place it. Drive goes
  // on only with all of them filled.
  std::optional<Vec2> play;
  std::optional<Vec2> dragFrom, dragTo, focusFrom, focusTo;
};

// Runs the game's own host in this process, with a save file apart from the one the real game
// gets. The reference screen size is set before the scene loads, and the same mapping turns the
// results back into window pixels.
Plan MakePlan(const DriveOptions& o, const fs::path& scratch) {
  inkmarch::GameHostOptions ho;
  ho.dataDir = o.dataDir;
  ho.savePath = scratch / "plan-save.db";
  inkmarch::GameHost host(ho);
  platform::ScreenMapping mapping;
  mapping.windowSize = Vec2(float(o.width), float(o.height));
  host.services().screenSize = mapping.ReferenceScreenSize();
  Plan plan;
  if (!host.LoadScene() || !host.Frame(1.0 / 60.0, {})) return plan;
  const inkmarch::PointResolver r = inkmarch::SceneResolver(host.scene());
  auto onWindow = [&](std::optional<Vec2> p) -> std::optional<Vec2> {
    if (!p) return std::nullopt;
    return mapping.ToWindow(*p);
  };
  plan.play = onWindow(r.buttonCentre("StartButton"));
  plan.dragFrom = onWindow(r.worldToScreen(Vec3(o.dragFromX, 0.0f, o.dragZ)));
  plan.dragTo = onWindow(r.worldToScreen(Vec3(o.dragToX, 0.0f, o.dragZ)));
  // The second stroke lies 1.5 units further along z than the drag and is 3 units long.
  plan.focusFrom = onWindow(r.worldToScreen(Vec3(-2.0f, 0.0f, o.dragZ + 1.5f)));
  plan.focusTo = onWindow(r.worldToScreen(Vec3(1.0f, 0.0f, o.dragZ + 1.5f)));
  return plan;
}

}  // namespace

DriveResult Drive(const DriveOptions& o) {
  DriveResult result;
  std::error_code ec;
  fs::create_directories(o.outDir, ec);
  const fs::path tracePath = o.outDir / "trace.jsonl";
  // A muted choice left by an earlier drive would otherwise carry over and blur what the M key did
  // in this one.
  fs::remove(o.outDir / "save.db", ec);

  const Plan plan = MakePlan(o, o.outDir);
  if (!plan.play || !plan.dragFrom || !plan.dragTo || !plan.focusFrom || !plan.focusTo) {
    result.failure = "the scene in " + o.dataDir.string() + " did not load, or has no StartButton or camera";
    return result;
  }

  // Declared before the game and the X session and so destroyed after them: the session's
  // destructor still talks to this server.
  VirtualDisplay display;
  std::string error;
  // The spare 200 pixels each way (740 x 1160 by default) leave room for the whole window on the
  // screen.
  if (!display.Start(o.width + 200, o.height + 200, &error)) {
    result.failure = error;
    return result;
  }
  ChildProcess game;
  const std::vector<std::string> argv = {
      fs::absolute(o.binary).string(), "--data", o.dataDir.string(), "--save", (o.outDir / "save.db").string(),
      "--seed", "1", "--size", std::to_string(o.width) + "x" + std::to_string(o.height), "--trace", tracePath.string(),
      // A frame is a frame of game time, so the drive's frame counts mean the same on any machine.
      "--frame-seconds", "0.0166666667"};
  // DISPLAY sends the game to the virtual screen instead of the user's desktop, and SDL's dummy
  // audio driver needs no sound device.
  if (!game.Start(argv, {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, o.outDir / "game.log", &error)) {
    result.failure = error;
    return result;
  }
  XSession x;
  if (!x.Open(display.name(), &error) || !x.FindWindow("inkmarch", 120.0, &error)) {
    result.failure = error + " (the game's output is in " + (o.outDir / "game.log").string() + ")";
    return result;
  }

  // Everything below waits for frames the window presented, however slow the machine is.
  bool stalled = false;
  // After one stall the later waits return at once, so the drive runs through to its end instead
  // of timing out again at every step.
  auto frames = [&](int n) {
    if (!stalled && !x.WaitFrames(n)) stalled = true;
  };
  auto shot = [&](const std::string& name) {
    Shot s;
    s.name = name;
    s.frame = x.frames();
    if (x.Screenshot(s.image)) {
      s.image.SavePng(o.outDir / name);
      result.shots.push_back(std::move(s));
    }
  };
  auto lines = [&] { return ReadTrace(tracePath).size(); };
  // Waits until an event of that name appears after line `from`, for at most `limit` frames.
  auto until = [&](const std::string& name, size_t from, int limit) {
    // Rereads the trace every five frames, so a limit of 300 means at most 60 reads. Callers
    // ignore a false result because the findings judge the trace anyway.
    for (int i = 0; i < limit && !stalled; i += 5) {
      const auto t = ReadTrace(tracePath);
      if (CountEvents(t, name, from) > 0) return true;
      frames(5);
    }
    return false;
  };

  frames(10);
  shot("01-menu.png");
  {
    // Calls WaitFrames directly, so a slow spell here does not mark the drive as stalled. The
    // divisor is the time really spent, as the last wait can run past two seconds.
    const std::uint64_t start = x.frames();
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2)) x.WaitFrames(1, 2.0);
    result.framesPerSecond =
        double(x.frames() - start) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // A click on PLAY, as a mouse makes it.
  x.MoveTo(plan.play->x, plan.play->y);
  // The waits between move, press and release keep them from reaching the game within a single
  // frame.
  frames(2);
  x.Press();
  frames(3);
  x.Release();
  until("analytics", 0, 600);
  frames(10);
  shot("02-playing.png");

  // A drag of about six units across the ground, one step a frame, held while the tip settles.
  result.linesBeforeDrag = lines();
  x.MoveTo(plan.dragFrom->x, plan.dragFrom->y);
  frames(2);
  x.Press();
  frames(3);
  // Small steps, so the tip never jumps far past the 0.8 units between two spawns.
  const int steps = 80;
  // Starts at 1 because the pointer is already at the start, and ends exactly on dragTo. By
  // default 6.2 units over 80 steps is about 0.08 units a step, or some ten steps per spawn.
  for (int i = 1; i <= steps; ++i) {
    const double a = double(i) / steps;
    x.MoveTo(plan.dragFrom->x + (plan.dragTo->x - plan.dragFrom->x) * a,
             plan.dragFrom->y + (plan.dragTo->y - plan.dragFrom->y) * a);
    frames(1);
  }
  frames(20);
  // Taken with the button still down, while the stroke is being drawn.
  shot("03-drawing.png");
  x.Release();
  until("release", result.linesBeforeDrag, 300);
  frames(5);
  shot("04-released.png");

  // A stroke in progress when the window loses the focus is let go at once.
  result.linesBeforeFocusLoss = lines();
  x.MoveTo(plan.focusFrom->x, plan.focusFrom->y);
  frames(2);
  x.Press();
  frames(3);
  // One jump is enough here, as only the release of this stroke is judged, not its minions.
  x.MoveTo(plan.focusTo->x, plan.focusTo->y);
  frames(25);
  x.Unfocus();
  until("release", result.linesBeforeFocusLoss, 120);
  // This mark must come before the button goes up. A release event between the two marks can then
  // only come from the loss of focus.
  result.linesAfterFocusLoss = lines();
  x.Release();
  x.Refocus();
  frames(5);

  // F1: the overlay comes on and stays on over more than a second of frames, then goes off.
  x.Key("F1");
  frames(5);
  shot("05-overlay.png");
  // Waiting 75 frames puts the two overlay shots safely past the 60 that the finding asks for, a
  // second of game time.
  frames(75);
  shot("06-overlay-later.png");
  x.Key("F1");
  frames(5);
  shot("07-overlay-off.png");

  // M: the sound goes off, and the save keeps the choice for the next launch.
  x.Key("m");
  frames(5);

  x.Close();
  // The result is -1 both on a timeout and on death by a signal; Kill does nothing if the process
  // is already gone. The trace is read afterwards so that it includes the game's last lines.
  result.exitCode = game.Wait(60.0);
  if (result.exitCode == -1) game.Kill();
  result.trace = ReadTrace(tracePath);
  if (stalled) result.failure = "the window stopped presenting frames for 30 s";

  const Shot* s5 = result.FindShot("05-overlay.png");
  const Shot* s6 = result.FindShot("06-overlay-later.png");
  if (s5 && s6) result.overlayFrames = s6->frame - s5->frame;

  // --- findings ------------------------------------------------------------------------------
  auto add = [&](std::string what, bool ok, std::string detail) {
    result.findings.push_back({std::move(what), ok, std::move(detail)});
  };
  const auto& t = result.trace;
  add("the run started", CountEvents(t, "analytics", 0, result.linesBeforeDrag) == 1,
      std::to_string(CountEvents(t, "analytics", 0, result.linesBeforeDrag)) + " game_started report after the PLAY click");
  const size_t playReleases = CountEvents(t, "release", 0, result.linesBeforeDrag);
  add("the PLAY click released no stroke", playReleases == 0, std::to_string(playReleases) + " strokes released by it");
  int spawned = 0, released = -1, strokes = 0;
  // Looks only at the section between the drag and the focus step. released starts at -1, so a
  // drag without a release event fails the finding.
  for (size_t i = result.linesBeforeDrag; i < t.size() && i < result.linesBeforeFocusLoss; ++i) {
    if (t[i].value("ev", "") == "spawn" && t[i].value("side", "") == "player") ++spawned;
    if (t[i].value("ev", "") == "release") {
      ++strokes;
      released = t[i].value("minions", -1);
    }
  }
  add("the drag drew one stroke of at least 8 minions", strokes == 1 && released >= 8,
      std::to_string(spawned) + " spawned, " + std::to_string(strokes) + " stroke(s) released, the last with " +
          std::to_string(released) + " minions");
  const Shot* s2 = result.FindShot("02-playing.png");
  const Shot* s3 = result.FindShot("03-drawing.png");
  if (s2 && s3) {
    // A band along the drag, clear of the character and of the supply bar below it.
    const int y0 = int(plan.dragFrom->y) - 50, y1 = int(plan.dragFrom->y) + 30;
    // Comparing with the shot from before the drag cancels out blue that was already in the scene.
    const int before = MinionBluePixels(s2->image, y0, y1), during = MinionBluePixels(s3->image, y0, y1);
    add("the stroke's minions are on screen", during > before + 1000,
        std::to_string(during - before) + " more minion-blue pixels while drawing than before");
  }
  const Shot* s7 = result.FindShot("07-overlay-off.png");
  if (s2 && s5 && s6 && s7) {
    const double off = OverlayCoverage(s2->image), on = OverlayCoverage(s5->image), later = OverlayCoverage(s6->image),
                 after = OverlayCoverage(s7->image);
    std::ostringstream d;
    d.precision(2);
    d << "overlay covers " << on << " then " << later << " of its area " << result.overlayFrames
      << " frames later; " << off << " before F1, " << after << " after the second F1";
    // The gap between 0.3 and 0.6 keeps a partly dark scene from passing for the overlay, and the
    // shot from before F1 shows what the scene alone gives.
    add("F1 keeps the overlay on for at least a second, and F1 again hides it",
        on > 0.6 && later > 0.6 && result.overlayFrames >= 60 && off < 0.3 && after < 0.3, d.str());
  }
  const size_t focusReleases = CountEvents(t, "release", result.linesBeforeFocusLoss, result.linesAfterFocusLoss);
  add("losing the focus let the stroke go", focusReleases == 1,
      std::to_string(focusReleases) + " stroke(s) released while the mouse button was still down");
  size_t sounds = 0;
  for (size_t i = result.linesBeforeDrag; i < t.size() && i < result.linesBeforeFocusLoss; ++i)
    sounds += t[i].value("ev", "") == "sound" && t[i].value("name", "") == "spawn" ? 1 : 0;
  add("the drag's spawns sounded", sounds > 0 && int(sounds) <= spawned,
      std::to_string(sounds) + " spawn sounds for " + std::to_string(spawned) + " spawns");
  // Read once the game's process has ended or been killed, so this is what the next launch would
  // find.
  const int muted = platform::SaveStore::Open(o.outDir / "save.db")->GetInt(platform::SoundPlayer::kMutedKey, -1);
  add("M turned the sound off and the save keeps it", muted == 1, "the save's Muted is " + std::to_string(muted));
  add("closing the window ended the game cleanly", result.exitCode == 0, "exit code " + std::to_string(result.exitCode));
  return result;
}

}  // namespace windowdrive
