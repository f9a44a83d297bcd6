// Render nodes: the order settings are applied and restored in, which of
// them are ticked, reading them from a stream, and temporary nodes leaving
// their parent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elements.h"
#include "mkres.h"
#include "ps2/testing/log.h"
#include "rendernode.h"
#include "sceneobjects.h"
#include "script_support.h"
#include "stream.h"
#include "util.h"

namespace rendernode_test {
namespace {

using portaltest::Scripts;
using ps2::testing::StdoutCapture;
using Log = std::vector<std::string>;

// Every hook appends its verb and the object's name to one shared log, so a single vector
// comparison checks order across settings and elements. The log and the optional flag are borrowed
// and must outlive the object.
struct LogSetting : Setting {
    LogSetting(const char* name, Log* log, bool* destroyed = nullptr)
        : Setting(name), log_(log), destroyed_(destroyed) {
        // The node passes over settings without this flag, so it is set here and a test clears it
        // to silence one.
        SetFlag(FLAG_ACTIVE);
    }
    ~LogSetting() override {
        // Lets a test see the destruction without touching the freed object.
        if (destroyed_) *destroyed_ = true;
    }
    void Apply(Renderer*) override { log_->push_back(std::string("apply ") + Name()); }
    void Restore(Renderer*) override { log_->push_back(std::string("restore ") + Name()); }
    void Tick() override { log_->push_back(std::string("tick ") + Name()); }
    void FinishDraw() override { log_->push_back(std::string("finish ") + Name()); }
    Log* log_;
    bool* destroyed_;
};

struct LogElement : Element {
    LogElement(const char* name, Log* log) : Element(name), log_(log) { SetFlag(FLAG_ACTIVE); }
    void Draw(Renderer*) override { log_->push_back(std::string("draw ") + Name()); }
    void Tick() override { log_->push_back(std::string("tick ") + Name()); }
    Log* log_;
};

TEST(RenderNodes, SettingsNestAroundTheChildrenAndOnlyActiveOnesRun) {
    Log log;
    RenderNode n("n");
    n.Add(new LogElement("kid", &log));
    n.AddSetting(new LogSetting("A", &log));
    auto* off = n.AddSetting(new LogSetting("off", &log));
    off->ClearFlag(SchemeObj::FLAG_ACTIVE);
    n.AddSetting(new LogSetting("B", &log));
    n.Draw(nullptr);
    // Settings apply in the order they were added and restore in reverse, like nested scopes, with
    // the child drawn inside the innermost one.
    EXPECT_EQ(log, (Log{"apply A", "apply B", "draw kid", "restore B", "restore A"}));
    log.clear();
    n.Tick();
    n.FinishDraw();
    // Ticking runs the children before the settings, and neither Tick nor FinishDraw reverses the
    // order as restoring does.
    EXPECT_EQ(log, (Log{"tick kid", "tick A", "tick B", "finish A", "finish B"}));

    // Inactive settings still count and keep their index: A is 0, off is 1, B is 2.
    EXPECT_EQ(n.SettingCount(), 3);
    EXPECT_EQ(n.GetSetting("off"), off);
    EXPECT_EQ(n.GetSettingAt(2), n.GetSetting("B"));
    EXPECT_EQ(n.GetSettingAt(3), nullptr);  // outside the list
    EXPECT_EQ(n.GetSettingAt(-1), nullptr);
    // A setting the node adopted dies with its detach; later ones move down.
    bool gone = false;
    auto* c = n.AddSetting(new LogSetting("C", &log, &gone));
    // C was added at index 3 and moves to 2 once off leaves. The returned pointer is good only for
    // comparing addresses, as the detach has destroyed the object.
    EXPECT_EQ(n.DetachSetting(off), off);
    EXPECT_EQ(n.GetSettingAt(2), c);
    EXPECT_EQ(n.DetachSetting(c), c);
    EXPECT_TRUE(gone);
    LogSetting stray("stray", &log);
    // A setting the node does not hold is left alone and yields null.
    EXPECT_EQ(n.DetachSetting(&stray), nullptr);
}

TEST(RenderNodes, ScriptMethods) {
    RenderNode::RegisterClass(Scripts::Context());
    auto* node = new RenderNode("node");
    node->Adopt();
    Scripts::Bind("node", node);
    Scripts::Bind("lit", new Setting("lit"));
    // The node serves as the evaluation frame: the method name is found there, while lit is a
    // global.
    Scripts::Run("(eval '(addsetting lit) node)");
    EXPECT_EQ(Scripts::Int("(eval '(nsettings) node)"), 1);
    EXPECT_EQ(Scripts::Run("(write (eval '(name) (eval '(getsettingi 0) node)))"), "\"lit\"");
    // With one setting, index 1 is already past the end; a null object reaches the script as the
    // empty list.
    EXPECT_EQ(Scripts::Run("(write (eval '(getsettingi 1) node))"), "()");
    EXPECT_EQ(Scripts::Run("(write (eval '(getsettingi -1) node))"), "()");
    EXPECT_EQ(Scripts::Run("(write (eval '(getsetting \"none\") node))"), "()");
    // A setting only the node counts, detached through a frame that counts
    // none: it stays usable.
    auto* lone = node->AddSetting(new Setting("lone"));
    Scripts::Bind("lone", lone);
    Scripts::Run("(eval '(detachsetting lone) node)");
    EXPECT_EQ(Scripts::Run("(write (eval '(name) lone))"), "\"lone\"");
    // The detach dropped the only reference yet marked the setting unowned again instead of
    // destroying it.
    EXPECT_TRUE(lone->GetFlag(SchemeObj::FLAG_UNOWNED));
    EXPECT_EQ(Scripts::Run("(write (eval '(detachsetting lone) node))"), "()");
    EXPECT_EQ(Scripts::Int("(eval '(nsettings) node)"), 1);
    Scripts::Unbind("lone");
}

TEST(RenderNodes, StreamsFromMkres) {
    EXPECT_EQ(NameHash("RenderNode"), kTagRenderNode);
    mkres::Bytes body;
    auto put32 = [&](uint32_t v) {
        // Low byte first: 3 becomes 3, 0, 0, 0.
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    // A render node holding one empty render node, then three setting
    // records: a setting, an element (refused), a setting.
    body.insert(body.end(), {'n', 0});
    // The child count. The outer node's own class tag is not in the body, since it is passed to
    // CreateSceneObject separately.
    put32(1);
    mkres::Bytes kid = mkres::SceneRecord("RenderNode", "kid");
    body.insert(body.end(), kid.begin(), kid.end());
    put32(3);
    // The refused element sits in the middle, so the last setting loads only if the element's
    // bytes were consumed too.
    for (const char* cls : {"Setting", "Element", "Setting"}) {
        mkres::Bytes r = mkres::SceneRecord(cls, cls);
        body.insert(body.end(), r.begin(), r.end());
    }
    MemStream s(body.data(), uint32_t(body.size()));
    StdoutCapture out;
    std::unique_ptr<SchemeObj> obj(CreateSceneObject(&s, kTagRenderNode));
    EXPECT_EQ(out.Text(), "ERROR: tag claiming to be setting isn't\n");
    auto* n = dynamic_cast<RenderNode*>(obj.get());
    ASSERT_TRUE(n);
    EXPECT_STREQ(n->Name(), "n");
    ASSERT_EQ(n->Count(), 1);
    EXPECT_TRUE(dynamic_cast<RenderNode*>(n->GetAt(0)));
    EXPECT_EQ(n->SettingCount(), 2);
    uint8_t rest;
    EXPECT_EQ(s.Read(&rest, 1), 0u);  // the whole record and no more
}

TEST(TempRNs, LeaveTheParentAtExpiryWithoutSkippingTheNextChild) {
    Log log;
    ElemVec parent("p");
    bool gone = false;
    // The constructor puts the node into the parent itself, which is why the count reaches 3 with
    // a single Add. A lifetime of 0 has run out by the first tick.
    auto* t = new TempRN(&parent, 0.0f, "t");
    t->SetFlag(SchemeObj::FLAG_ACTIVE);
    t->AddSetting(new LogSetting("S", &log, &gone));
    parent.Add(new LogElement("next", &log));
    auto* lasting = new TempRN(&parent, 1000.0f, "lasting");
    lasting->SetFlag(SchemeObj::FLAG_ACTIVE);
    EXPECT_EQ(parent.Count(), 3);
    // When t leaves index 0, "next" slides into its place; a loop that simply went on to index 1
    // would miss it.
    parent.Tick();
    // The expiring node still ticks its setting once before it goes.
    EXPECT_EQ(log, (Log{"tick S", "tick next"}));
    EXPECT_TRUE(gone);  // no one else held it
    EXPECT_EQ(parent.Count(), 2);
    EXPECT_EQ(parent.GetAt(1), lasting);
}

TEST(TempRNs, OneHeldByAScriptVariableSurvivesTheDetach) {
    TempRN::RegisterClass(Scripts::Context());
    auto* root = new ElemVec("root");
    root->Adopt();
    Scripts::Bind("troot", root);
    Log log;
    bool gone = false;
    // The script variable counts a reference of its own beside the parent's.
    Scripts::Run("(define temp (eval '(new troot 0.0 \"temp\") temprn%))");
    ASSERT_EQ(root->Count(), 1);
    auto* t = dynamic_cast<TempRN*>(root->GetAt(0));
    ASSERT_TRUE(t);
    t->SetFlag(SchemeObj::FLAG_ACTIVE);
    t->AddSetting(new LogSetting("S", &log, &gone));
    root->Tick();
    EXPECT_EQ(root->Count(), 0);
    // The setting dies with its node, so this flag tells whether the node itself was destroyed.
    EXPECT_FALSE(gone);
    EXPECT_EQ(Scripts::Run("(write (eval '(name) temp))"), "\"temp\"");
    // Dropping the variable releases the last reference. It has to happen inside the test, because
    // the setting's destructor writes to the local flag.
    Scripts::Unbind("temp");
    EXPECT_TRUE(gone);
    Scripts::Unbind("troot");
}

}  // namespace

}  // namespace rendernode_test
