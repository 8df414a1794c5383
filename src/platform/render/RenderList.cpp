/*
 * Fills and empties the frame's draw lists while recycling their heap buffers: clearing hands
 * strings and point lists to spare pools, and the adding calls take them back before filling.
 */
#include "platform/render/RenderList.h"

namespace platform {

void UiDrawList::Text(Vec2 center, std::string_view text, float heightPx, Vec4 color, bool bold,
                      Vec4 outline) {
  std::string s = spareText_.Take();
  // Copies the characters, so the caller's view need not outlive the call.
  s.assign(text);
  items.emplace_back(UiTextItem{center, std::move(s), heightPx, color, bold, outline});
}

void UiDrawList::Clear() {
  // Back to front, so the next frame's first text gets the first text's buffer back.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (auto* t = std::get_if<UiTextItem>(&*it)) spareText_.Give(std::move(t->text));
  }
  items.clear();
}

// The reference points into a vector, so a later AddRibbon or Clear can invalidate it.
Ribbon& RenderList::AddRibbon(float width, Vec4 color) {
  Ribbon& r = ribbons.emplace_back();
  r.points = sparePoints_.Take();
  r.width = width;
  r.color = color;
  return r;
}

WorldLabel& RenderList::AddLabel(Vec3 position, std::string_view text, float heightPx,
                                 Vec4 color, Vec4 outline) {
  WorldLabel& l = labels.emplace_back();
  l.position = position;
  l.text = spareText_.Take();
  l.text.assign(text);
  l.heightPx = heightPx;
  l.color = color;
  l.outline = outline;
  return l;
}

void RenderList::Clear() {
  // Buffers must move out before the clears below destroy them. Ribbons A, B are given as B, A,
  // and the pool returns the last given first, so A's buffer is reused first.
  for (auto it = ribbons.rbegin(); it != ribbons.rend(); ++it) sparePoints_.Give(std::move(it->points));
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) spareText_.Give(std::move(it->text));
  meshes.clear();
  ribbons.clear();
  particles.clear();
  labels.clear();
  ui.Clear();
}

}  // namespace platform
