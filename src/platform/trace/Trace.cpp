#include "platform/trace/Trace.h"

#include <cmath>
#include <memory>

#include "platform/base/WarmHeap.h"

namespace platform {

void Trace::SetClock(std::function<uint64_t()> frame, std::function<double()> seconds) {
  frame_ = std::move(frame);
  seconds_ = std::move(seconds);
}

Trace::Json Trace::Build(Pending&& p) {
  // The fields become the event (a field named like the frame, time or name wins, as it always
  // has): taking them over costs nothing per field, where copying each one costs a node.
  Json e = p.fields.is_object() ? std::move(p.fields) : Json::object();
  if (p.keyed) e.emplace(std::move(p.key), p.value);
  e.emplace("f", p.frame);
  // Rounded to the millisecond so that the text, and so the hash, is stable.
  e.emplace("t", std::round(p.seconds * 1000.0) / 1000.0);
  e.emplace("ev", std::move(p.name));
  return e;
}

void Trace::Settle() const {
  if (pending_.empty()) return;
  events_.reserve(events_.size() + pending_.size());
  for (Pending& p : pending_) events_.push_back(Build(std::move(p)));
  pending_.clear();
}

void Trace::Event(std::string_view name, Json fields) {
  if (!onEvent && !keepEvents) return;
  Pending p{std::string(name), std::move(fields), {}, 0, false, frame_ ? frame_() : 0, seconds_ ? seconds_() : 0.0};
  if (!onEvent) {
    pending_.push_back(std::move(p));
    return;
  }
  Json e = Build(std::move(p));
  onEvent(e);
  if (keepEvents) {
    Settle();
    events_.push_back(std::move(e));
  }
}

void Trace::Event(std::string_view name, std::string_view key, int64_t value) {
  if (!onEvent) {
    if (!keepEvents) return;
    const uint64_t frame = frame_ ? frame_() : 0;
    const double seconds = seconds_ ? seconds_() : 0.0;
    // Made in its place: a gate's crowd records hundreds in a step.
    Pending& p = pending_.emplace_back();
    p.name = name;
    p.key = key;
    p.value = value;
    p.keyed = true;
    p.frame = frame;
    p.seconds = seconds;
    return;
  }
  Json fields = Json::object();
  fields[std::string(key)] = value;
  Event(name, std::move(fields));
}

void Trace::KeepRoom(size_t events) { memory::KeepRoom(pending_, events); }

size_t Trace::Count(std::string_view name) const {
  size_t n = 0;
  for (const Json& e : events())
    if (e["ev"] == name) ++n;
  return n;
}

std::vector<Trace::Json> Trace::Named(std::string_view name) const {
  std::vector<Json> out;
  for (const Json& e : events())
    if (e["ev"] == name) out.push_back(e);
  return out;
}

std::string Trace::ToJsonLines() const {
  std::string out;
  for (const Json& e : events()) {
    out += e.dump();
    out += '\n';
  }
  return out;
}

namespace {

// FNV-1a fed by the serializer as it writes: no event's text is made only to be hashed.
class Fnv1a final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char c) override { Add(c); }
  void write_characters(const char* s, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) Add(s[i]);
  }
  void Add(char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  uint64_t h = 1469598103934665603ull;
};

}  // namespace

uint64_t Trace::Hash() const {
  const auto fnv = std::make_shared<Fnv1a>();
  // The serializer Json::dump() makes for every call (compact, UTF-8 as it is, strict), made once.
  nlohmann::detail::serializer<Json> text(fnv, ' ');
  for (const Json& e : events()) {
    text.dump(e, /*pretty_print=*/false, /*ensure_ascii=*/false, 0);
    fnv->Add('\n');
  }
  return fnv->h;
}

}  // namespace platform
