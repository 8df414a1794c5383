/*
 * Reads colours, as hex text or numbers, and layer masks, as an integer or layer names. False
 * means the JSON has the wrong shape, and the caller then words the error.
 */
#include "platform/data/FieldTraits.h"

#include <cctype>
#include <cstdlib>

namespace platform {

bool FieldTraits<Color>::Load(const Json& j, Color& out, FieldLoadContext&) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
    for (size_t i = 1; i < s.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    // Two hex digits become 0 to 1: in "#ff8000" green is 80, so 128 / 255, about 0.5, and a
    // missing alpha is 1.
    auto channel = [&](size_t at) { return float(std::strtol(s.substr(at, 2).c_str(), nullptr, 16)) / 255.0f; };
    out.rgba = Vec4(channel(1), channel(3), channel(5), s.size() == 9 ? channel(7) : 1.0f);
    return true;
  }
  if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    float v[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < j.size(); ++i)
      if (!JsonToFloat(j[i], v[i])) return false;
    out.rgba = Vec4(v[0], v[1], v[2], v[3]);
    return true;
  }
  return false;
}

bool FieldTraits<LayerMask>::Load(const Json& j, LayerMask& out, FieldLoadContext& ctx) {
  if (j.is_number()) {
    int64_t v = 0;
    if (!JsonToInteger(j, 0, int64_t(UINT32_MAX), v)) return false;
    out.bits = uint32_t(v);
    return true;
  }
  if (!j.is_array()) return false;
  out.bits = 0;
  for (const Json& e : j) {
    if (!e.is_string()) return false;
    const int layer = LayerNames::Find(e.get<std::string>());
    // Reported here with the name, so true is returned to avoid a second, vaguer message.
    if (layer < 0) {
      ctx.Error("unknown layer '" + e.get<std::string>() + "'");
      return true;
    }
    out.bits |= 1u << layer;
  }
  return true;
}

}  // namespace platform
