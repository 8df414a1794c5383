/*
 * Reads AHAP text into a list of timed events, then flattens that list into back-to-back steps of
 * constant strength. ParseAhap checks each field before storing it and gives up at the first bad
 * one, so after a failure the pattern may still hold the events read so far. PatternSteps relies
 * on those checks and makes none of its own. The two share no state beyond the AhapPattern handed
 * from one to the other.
 */
#include "platform/haptics/Ahap.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace platform {

namespace {

using Json = nlohmann::json;

// A missing key succeeds and leaves out as it was, so callers test contains first wherever the
// value is required. Both ends of the range are allowed. The check is made on the double, before
// it is narrowed to float.
bool Number(const Json& j, const char* key, float lo, float hi, float& out, std::string& error, size_t index) {
  const auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < lo || it->get<double>() > hi) {
    error = "event " + std::to_string(index) + ": \"" + key + "\" must be a number from " + std::to_string(lo) +
            " to " + std::to_string(hi);
    return false;
  }
  out = it->get<float>();
  return true;
}

}  // namespace

bool ParseAhap(std::string_view text, AhapPattern& out, std::string& error) {
  out = {};
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return error = "not JSON", false;
  // The order matters: operator[] on a const object needs the key to exist.
  if (!doc.is_object() || !doc.contains("Pattern") || !doc["Pattern"].is_array())
    return error = "no \"Pattern\" array", false;
  const Json& entries = doc["Pattern"];
  for (size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    if (!entry.is_object()) return error = "entry " + std::to_string(i) + " is not an object", false;
    const auto found = entry.find("Event");
    if (found == entry.end()) continue;  // a parameter curve or the like
    const Json& e = *found;
    if (!e.is_object() || !e.contains("EventType") || !e["EventType"].is_string())
      return error = "event " + std::to_string(i) + " has no \"EventType\"", false;
    const std::string type = e["EventType"].get<std::string>();
    if (type != "HapticTransient" && type != "HapticContinuous") continue;  // audio
    // Only haptic events count towards the limit, since skipped entries never get this far.
    if (out.events.size() >= kMaxAhapEvents)
      return error = "more than " + std::to_string(kMaxAhapEvents) + " haptic events", false;
    AhapEvent ev;
    ev.continuous = type == "HapticContinuous";
    if (!e.contains("Time")) return error = "event " + std::to_string(i) + " has no \"Time\"", false;
    if (!Number(e, "Time", 0.0f, kMaxAhapSeconds, ev.time, error, i)) return false;
    if (ev.continuous) {
      if (!e.contains("EventDuration"))
        return error = "continuous event " + std::to_string(i) + " has no \"EventDuration\"", false;
      if (!Number(e, "EventDuration", 0.0f, kMaxAhapSeconds, ev.duration, error, i)) return false;
    } else {
      ev.duration = kTransientSeconds;
    }
    if (const auto params = e.find("EventParameters"); params != e.end()) {
      if (!params->is_array()) return error = "event " + std::to_string(i) + ": \"EventParameters\" is not an array", false;
      for (const Json& p : *params) {
        if (!p.is_object() || !p.contains("ParameterID") || !p["ParameterID"].is_string())
          return error = "event " + std::to_string(i) + ": a parameter has no \"ParameterID\"", false;
        const std::string id = p["ParameterID"].get<std::string>();
        // An id given twice keeps its last value; one left out keeps the default from AhapEvent.
        float* target = id == "HapticIntensity" ? &ev.intensity : id == "HapticSharpness" ? &ev.sharpness : nullptr;
        if (!target) continue;
        if (!p.contains("ParameterValue")) return error = "event " + std::to_string(i) + ": " + id + " has no value", false;
        if (!Number(p, "ParameterValue", 0.0f, 1.0f, *target, error, i)) return false;
      }
    }
    out.events.push_back(ev);
  }
  if (out.events.empty()) return error = "no haptic event", false;
  return true;
}

std::vector<HapticStep> PatternSteps(const AhapPattern& pattern) {
  // Every start and end is a point where what is felt may change.
  std::vector<float> cuts{0.0f};
  for (const AhapEvent& e : pattern.events) {
    cuts.push_back(e.time);
    cuts.push_back(e.time + e.duration);
  }
  // unique removes only adjacent duplicates, so the sort has to come first. Two equal times would
  // otherwise give a step of zero length.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<HapticStep> steps;
  // An event of 0.4 from 0 to 0.5 s with a tap of 1.0 at 0.2 s cuts at 0, 0.2, 0.22 and 0.5,
  // giving steps of 0.2 s at 0.4, 0.02 s at 1.0 and 0.28 s at 0.4.
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const float from = cuts[i], to = cuts[i + 1];
    HapticStep step{0.0f, 0.0f, to - from};
    for (const AhapEvent& e : pattern.events) {
      const bool active = e.time <= from && from < e.time + e.duration;
      // On equal intensity the earlier event in the list keeps its sharpness.
      if (active && e.intensity > step.intensity) {
        step.intensity = e.intensity;
        step.sharpness = e.sharpness;
      }
    }
    // Neighbours of the same strength are one step.
    if (!steps.empty() && steps.back().intensity == step.intensity && steps.back().sharpness == step.sharpness)
      steps.back().seconds += step.seconds;
    else
      steps.push_back(step);
  }
  return steps;
}

}  // namespace platform
