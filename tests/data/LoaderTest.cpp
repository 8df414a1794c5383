/*
 * Feeds JSON scenes and templates to DataLoader and checks the objects it builds, the errors it
 * reports and what it keeps between loads. Small behaviours are registered with the type registry
 * during static initialisation, so their type names and fields are known before any test runs.
 * DataDir supplies a temporary data folder with one template, chip, and TestWorld supplies the
 * scene. Tests of repeated loads make a new world and loader each time, so whatever carries over
 * is shared by the process and not held by the loader.
 */
#include "platform/data/Loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TestWorld.h"
#include "platform/data/FieldTraits.h"

using namespace platform;
using testing_support::TestWorld;

namespace {

// Has one field of each kind the loader has to convert: numbers, a vector, references to objects
// and to a component, and a list. The defaults show which fields the data left alone.
class Widget : public Behaviour {
 public:
  float speed = 5.0f;
  int count = 0;
  Vec3 offset{0.0f};
  ObjectRef other;
  ObjectRef prefab;
  Ref<Widget> peer;
  std::vector<ObjectRef> list;
};

struct Registered {
  Registered() {
    TypeRegistry::Global()
        .Register<Widget>("TestWidget")
        .Field("speed", &Widget::speed)
        .Field("count", &Widget::count)
        .Field("offset", &Widget::offset)
        .Field("other", &Widget::other)
        .Field("prefab", &Widget::prefab)
        .Field("peer", &Widget::peer)
        .Field("list", &Widget::list);
  }
};
// Its constructor does the registering. Without this object the type name TestWidget would be
// unknown and the scenes below would fail to load.
const Registered registered;

class PatternHolder : public Behaviour {
 public:
  TextAsset pattern;
};
// The comma expression drops the result of the registration and yields true, which lets the call
// run as the initialiser of a constant.
const bool patternHolderRegistered =
    (TypeRegistry::Global().Register<PatternHolder>("TestPatternHolder").Field("pattern", &PatternHolder::pattern), true);

class TemplateList : public Behaviour {
 public:
  // TemplateRef entries can wait to be built until get() is called, unlike Widget's prefab, which
  // is a plain ObjectRef.
  std::vector<TemplateRef> entries;
};
const bool templateListRegistered =
    (TypeRegistry::Global().Register<TemplateList>("TestTemplateList").Field("entries", &TemplateList::entries), true);

struct DataDir {
  std::filesystem::path root;
  DataDir() {
    // The process id keeps test programs that run side by side out of each other's folders. Within
    // one process the path is the same for each test, so the destructor removes the folder before
    // the next test fills it again.
    root = std::filesystem::temp_directory_path() / ("inkmarch-loader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "templates");
    Write("templates/chip.json", R"({"name": "Chip", "tag": "Chunk", "components": [{"type": "TestWidget", "count": 3}],
                                     "children": [{"name": "Face", "position": [0, 1, 0]}]})");
  }
  ~DataDir() { std::filesystem::remove_all(root); }
  void Write(const std::string& rel, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // loader finds the whole text. An existing file is replaced, which is how the reload tests
    // edit their data.
    std::ofstream(root / rel) << text;
  }
};

}  // namespace

TEST(Loader, BuildsObjectsWithFieldsReferencesAndTemplates) {
  TestWorld w;
  DataDir dir;
  DataLoader loader(w.scene, dir.root);
  // The references cover a path from the root (/Player), a sibling (../Gate2) and the object
  // itself (.). Player comes later in the document than the field that names it, so references
  // can't be resolved while the objects are still being read.
  const Json doc = Json::parse(R"({"objects": [
    {"name": "Holder", "position": [0, 0, 2], "children": [
      {"name": "Gate", "tag": "Gate", "components": [
        {"type": "TestWidget", "speed": 2.5, "offset": [1, 2, 3], "other": {"ref": "/Player"},
         "prefab": {"template": "chip"}, "peer": {"ref": "../Gate2", "component": "TestWidget"},
         "list": [{"ref": "."}, {"ref": "/Holder"}]}]},
      {"name": "Gate2", "components": [{"type": "TestWidget"}]},
      {"template": "chip", "name": "PlacedChip", "position": [4, 0, 0], "set": {"TestWidget": {"speed": 9}}}
    ]},
    {"name": "Player", "active": false}
  ]})");
  std::vector<GameObject*> roots;
  const LoadResult r = loader.LoadSceneJson(doc, "fixture.json", &roots);
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(roots.size(), 2u);
  GameObject* gate = w.scene.Find("Gate");
  ASSERT_NE(gate, nullptr);
  Widget* widget = gate->GetComponent<Widget>();
  EXPECT_FLOAT_EQ(widget->speed, 2.5f);
  EXPECT_EQ(widget->offset, Vec3(1, 2, 3));
  EXPECT_EQ(widget->other.get(), roots[1]);
  // An inactive object can still be the target of a reference.
  EXPECT_FALSE(widget->other->activeSelf());
  ASSERT_TRUE(widget->prefab);
  EXPECT_TRUE(widget->prefab->isTemplate());
  EXPECT_EQ(widget->peer.get(), w.scene.Find("Gate2")->GetComponent<Widget>());
  ASSERT_EQ(widget->list.size(), 2u);
  EXPECT_EQ(widget->list[0].get(), gate);
  EXPECT_EQ(widget->list[1].get(), roots[0]);
  EXPECT_EQ(gate->transform().position(), Vec3(0, 0, 2));

  GameObject* placed = w.scene.Find("PlacedChip");
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->tag(), "Chunk");
  EXPECT_FLOAT_EQ(placed->GetComponent<Widget>()->speed, 9.0f);
  // The set block changes speed to 9 and leaves count at the template's 3.
  EXPECT_EQ(placed->GetComponent<Widget>()->count, 3);
  EXPECT_EQ(placed->transform().position(), Vec3(4, 0, 2));
  // Positions in the data are local: Holder's (0, 0, 2) plus (4, 0, 0) gives (4, 0, 2), and Face
  // adds 1 in y to give (4, 1, 2).
  EXPECT_EQ(placed->transform().GetChild(0).position(), Vec3(4, 1, 2));
  // Templates are never found as live objects.
  EXPECT_EQ(w.scene.FindObjectsOfType<Widget>().size(), 3u);
}

TEST(Loader, ErrorsNameTheFileThePathAndWhatWasExpected) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // An expected text gives the file, then the path to the faulty value with indices from 0, then
  // the problem. In the fourth case object A loads well before the second object fails, so the
  // check for leftovers also covers objects that were already built.
  const Case cases[] = {
      {R"({"objects": [{"components": [{"type": "NoSuchType"}]}]})",
       "fixture.json: /objects/0/components/0/type: unknown component type 'NoSuchType'"},
      {R"({"objects": [{"components": [{"type": "TestWidget", "sped": 1}]}]})",
       "fixture.json: /objects/0/components/0/sped: unknown field of TestWidget"},
      {R"({"objects": [{"components": [{"type": "TestWidget", "speed": "fast"}]}]})",
       "fixture.json: /objects/0/components/0/speed: expected a number"},
      {R"({"objects": [{"name": "A"}, {"children": [{"components": [{"type": "TestWidget", "other": {"ref": "/Nobody"}}]}]}]})",
       "fixture.json: /objects/1/children/0/components/0/other: reference '/Nobody' resolves to nothing"},
      {R"({"objects": [{"components": [{"type": "TestWidget", "prefab": {"template": "../../etc/passwd"}}]}]})",
       "fixture.json: /objects/0/components/0/prefab: '../../etc/passwd' is not a valid template name"},
      {R"({"objects": [{"position": [1, 2]}]})", "fixture.json: /objects/0/position: expected an array of 3 numbers"},
      {R"({"objects": [{"template": "missing"}]})", "fixture.json: /objects/0/template: template 'missing'"},
      {R"({"objects": {}})", "fixture.json: /objects: expected an array of objects"},
  };
  for (const Case& c : cases) {
    TestWorld w;
    DataDir dir;
    DataLoader loader(w.scene, dir.root);
    const LoadResult r = loader.LoadSceneJson(Json::parse(c.json), "fixture.json");
    EXPECT_FALSE(r);
    // Only part of the message is compared, so the loader may add detail after it, such as why a
    // template is missing.
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << "got: " << r.error;
    // Nothing of a failed load stays in the scene (templates may stay cached).
    for (GameObject* root : w.scene.Roots()) ADD_FAILURE() << "left behind: " << root->name();
  }
}

TEST(Loader, BrokenJsonFileIsReportedWithItsName) {
  TestWorld w;
  DataDir dir;
  // The text stops in the middle of a value, so parsing fails before any object can be built.
  dir.Write("broken.json", "{\"objects\": [ {\"name\": ");
  DataLoader loader(w.scene, dir.root);
  const LoadResult r = loader.LoadScene("broken.json");
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("broken.json: not valid JSON"), std::string::npos) << r.error;
}

// Loads in one process share what they parsed; a file edited between two loads (a designer's
// change before the next level) is read as it now is, and one broken since fails again.
TEST(Loader, AReloadSeesTheFilesAsTheyAreNow) {
  DataDir dir;
  dir.Write("level.json", R"({"objects": [{"template": "chip", "name": "Placed"}]})");
  // The count is read before the world goes out of scope, and -1 means that no placed object was
  // found, as after a failed load.
  const auto countAfterLoad = [&](LoadResult& r) {
    TestWorld w;
    DataLoader loader(w.scene, dir.root);
    r = loader.LoadScene("level.json");
    const GameObject* placed = w.scene.Find("Placed");
    return placed ? placed->GetComponent<Widget>()->count : -1;
  };
  LoadResult r;
  EXPECT_EQ(countAfterLoad(r), 3) << r.error;
  EXPECT_EQ(countAfterLoad(r), 3) << r.error;
  // The same length, one digit changed.
  dir.Write("templates/chip.json", R"({"name": "Chip", "tag": "Chunk", "components": [{"type": "TestWidget", "count": 7}],
                                     "children": [{"name": "Face", "position": [0, 1, 0]}]})");
  // The new text is as long as the old one, so a check of the file's size alone would still give
  // 3.
  EXPECT_EQ(countAfterLoad(r), 7) << r.error;
  dir.Write("templates/chip.json", R"({"name": "Chip", "components": [)");
  // The template read well twice with other contents; those earlier results must not stand in for
  // the file that is broken now.
  EXPECT_EQ(countAfterLoad(r), -1);
  EXPECT_NE(r.error.find("chip.json: not valid JSON"), std::string::npos) << r.error;
}

// Bytes kept by their file's stamp (here kept at once, not after the file stood still) give way
// to an edit that changes the length or puts a new file in place, as editors save.
TEST(Loader, KeptBytesGiveWayToAnEditedFile) {
  DataDir dir;
  // The settle time is a setting of the whole process. With zero the bytes are kept from the first
  // read, so the second load can already use them; the last line of the test sets it to two
  // seconds again for the tests that follow.
  SetDataFileSettleTime(std::chrono::nanoseconds(0));
  const auto countAfterLoad = [&] {
    TestWorld w;
    DataLoader loader(w.scene, dir.root);
    const LoadResult r = loader.LoadScene("level.json");
    // A failed EXPECT lets the test go on, so the settle time is still set back at the end.
    EXPECT_TRUE(r) << r.error;
    const GameObject* placed = w.scene.Find("Placed");
    return placed ? placed->GetComponent<Widget>()->count : -1;
  };
  const auto chip = [](const std::string& count) {
    return R"({"name": "Chip", "components": [{"type": "TestWidget", "count": )" + count + "}]}";
  };
  dir.Write("level.json", R"({"objects": [{"template": "chip", "name": "Placed"}]})");
  dir.Write("templates/chip.json", chip("3"));
  EXPECT_EQ(countAfterLoad(), 3);
  EXPECT_EQ(countAfterLoad(), 3);
  // Going from 3 to 12 makes the file one byte longer.
  dir.Write("templates/chip.json", chip("12"));
  EXPECT_EQ(countAfterLoad(), 12);
  dir.Write("templates/chip.json.new", chip("45"));
  // 45 is as long as 12, so here the length can't give the change away; the rename puts a
  // different file at the same path.
  std::filesystem::rename(dir.root / "templates/chip.json.new", dir.root / "templates/chip.json");
  EXPECT_EQ(countAfterLoad(), 45);
  SetDataFileSettleTime(std::chrono::seconds(2));
}

// A list of templates (the levels) is checked at every load; one built before from the same
// bytes is built again only when it is used.
TEST(Loader, ATemplateListIsCheckedAtEveryLoadAndBuiltWhenUsed) {
  DataDir dir;
  dir.Write("templates/first.json", R"({"name": "First", "components": [{"type": "TestWidget", "count": 1}]})");
  dir.Write("templates/second.json", R"({"name": "Second", "children": [{"template": "chip"}]})");
  dir.Write("list.json", R"({"objects": [{"name": "List", "components": [{"type": "TestTemplateList",
                                          "entries": [{"template": "first"}, {"template": "second"}]}]}]})");
  // The first pass may build the templates while checking them. The later passes meet the same
  // bytes in a new world, so only there must the object count be 1.
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    TestWorld w;
    DataLoader loader(w.scene, dir.root);
    const LoadResult r = loader.LoadScene("list.json");
    ASSERT_TRUE(r) << r.error;
    const TemplateList* list = w.scene.Find("List")->GetComponent<TemplateList>();
    ASSERT_EQ(list->entries.size(), 2u);
    const size_t loaded = w.scene.objectCount();
    if (load > 0) {
      EXPECT_EQ(loaded, 1u) << "only the list's own object, the templates wait";
    }
    // get() builds the waiting template, including the chip nested in it, and a second call must
    // return the same object.
    GameObject* second = list->entries[1].get();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isTemplate());
    EXPECT_EQ(second->name(), "Second");
    EXPECT_EQ(second->transform().GetChild(0).gameObject().name(), "Chip");
    EXPECT_EQ(list->entries[1].get(), second) << "built once";
    EXPECT_EQ(list->entries[0].get()->GetComponent<Widget>()->count, 1);
  }
  // A file behind a template of the list (here one the second brings along) broken since: the
  // load fails as it always did, naming it.
  dir.Write("templates/chip.json", R"({"name": "Chip", "components": [{"type": "TestWidget", "count": "many"}]})");
  TestWorld w;
  DataLoader loader(w.scene, dir.root);
  // No entry is used here, so the error has to come from the check during the load. It also has to
  // follow the list to second and from there to chip, the file it names.
  const LoadResult r = loader.LoadScene("list.json");
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("chip.json: /components/0/count: expected an integer"), std::string::npos) << r.error;
}

// A haptic pattern is checked as one when the level data loads, not when it is first played.
TEST(Loader, AHapticPatternAssetMustBeAPattern) {
  struct Case {
    const char* text;
    const char* expected;  // empty: loads
  };
  // The values 7 and 1e9 are valid numbers but still refused, so the check covers ranges as well
  // as types. An empty pattern fails too, and a continuous event needs a duration while a
  // transient one loads without it.
  const Case cases[] = {
      {R"({"Pattern": [{"Event": {"Time": 0, "EventType": "HapticTransient", "EventParameters": [
          {"ParameterID": "HapticIntensity", "ParameterValue": 0.5}]}}]})", ""},
      {R"({"Pattern": []})", "is not a haptic pattern: no haptic event"},
      {R"({"Version": 1})", "is not a haptic pattern: no \"Pattern\" array"},
      {R"({"Pattern": [{"Event": {"Time": 0, "EventType": "HapticContinuous"}}]})", "has no \"EventDuration\""},
      {R"({"Pattern": [{"Event": {"Time": 0, "EventType": "HapticTransient", "EventParameters": [
          {"ParameterID": "HapticIntensity", "ParameterValue": 7}]}}]})", "\"ParameterValue\" must be a number"},
      {R"({"Pattern": [{"Event": {"Time": 1e9, "EventType": "HapticTransient"}}]})", "\"Time\" must be a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestWorld w;
    DataDir dir;
    dir.Write("p.ahap", c.text);
    DataLoader loader(w.scene, dir.root);
    const LoadResult r = loader.LoadSceneJson(
        Json::parse(R"({"objects": [{"name": "H", "components": [{"type": "TestPatternHolder", "pattern": {"asset": "p.ahap"}}]}]})"),
        "fixture.json");
    if (*c.expected == '\0') {
      EXPECT_TRUE(r) << r.error;
    } else {
      EXPECT_FALSE(r);
      // The message must name the pattern's own file, since the scene that refers to it is well
      // formed.
      EXPECT_NE(r.error.find("p.ahap"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
    }
  }
}
