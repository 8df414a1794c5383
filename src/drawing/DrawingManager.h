#pragma once
// Turns a moving target point into a stroke of minions: a smoothed tip, a polyline behind it,
// a minion each time the tip has travelled far enough, and the release that starts them.

#include <functional>
#include <vector>

#include "core/MinionList.h"
#include "platform/render/SceneComponents.h"
#include "platform/scene/Behaviour.h"

class MinionScript;

class DrawingManager : public platform::Behaviour {
 public:
  float spaceingForLine = 0.1f;
  float SpaceingForMinions = 0.8f;
  float smoothTime = 0.1f;
  platform::ObjectRef minionPrefab;
  platform::ObjectRef brushPrefab;
  platform::Ref<platform::LineRenderer> currentLine;
  platform::ObjectRef tip;
  platform::Vec3 velocity{0.0f};
  platform::Vec3 lastPos{0.0f};
  platform::Vec3 lastSpawnPoint{0.0f};
  platform::Vec3 targetPos{0.0f};
  MinionList minions;
  bool canDraw = false;
  int minionCount = 0;
  bool player = false;

  void StartDrawing(int count);
  void MoveTip(platform::Vec3 position);
  void CreateBrush(platform::Vec3 startPoint);
  void PointToTipPos();
  void DestroyBrush();
  void Spawn();
  void RemoveMinion(MinionScript* minion);
  platform::Vec3 GetSmoothPosition() const;

  /// OnRealise: callbacks without arguments, called when a stroke with a live polyline is released.
  using Callback = std::function<void()>;
  int SubscribeOnRealise(Callback callback);
  void UnsubscribeOnRealise(int token);

 private:
  void AddAPoint(platform::Vec3 pointPos);
  /// The tip's transform, or null (with one warning) when the level data gave none.
  platform::Transform* Tip();
  /// A fault of the level data, logged once per drawer.
  void Warn(const char* what);
  struct Subscriber {
    int token;
    Callback callback;
  };
  std::vector<Subscriber> onRealise_;
  int nextToken_ = 1;
  bool warned_ = false;
};
