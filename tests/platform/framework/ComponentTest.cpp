// Ownership and parenthood: who frees whom, and in which order.

#include "framework/Button.h"
#include "framework/Component.h"
#include "framework/Panel.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A component that writes its name into a log when it is freed.
class LoggedComponent : public TComponent
{
public:
    // The log is held by reference and written from the destructor, so it must outlive each
    // component; the tests declare it before any of them.
    LoggedComponent(TComponent* AOwner, const std::string& Name, std::vector<std::string>& Log)
        : TComponent(AOwner), FLog(Log)
    {
        SetName(Name);
    }
    // A derived destructor's body runs before the base destructor, so a component logs its own
    // name before the base frees what it owns. That is why an owner comes ahead of its components
    // in the expected logs.
    ~LoggedComponent() override { FLog.push_back(Name()); }

private:
    std::vector<std::string>& FLog;
};

} // namespace

TEST(Component, AnOwnerFreesWhatItOwnsLastMadeFirst)
{
    std::vector<std::string> log;
    auto* owner = new LoggedComponent(nullptr, "owner", log);
    new LoggedComponent(owner, "a", log);
    auto* b = new LoggedComponent(owner, "b", log);
    new LoggedComponent(b, "b1", log);
    new LoggedComponent(owner, "c", log);
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(owner->FindComponent("b"), b);
    EXPECT_EQ(owner->FindComponent("b1"), nullptr) << "only what it owns itself";
    EXPECT_EQ(b->Owner(), owner);

    delete owner;
    // The owner logs itself, then frees from the last made back: c, then b, which frees b1 before
    // a has its turn.
    EXPECT_EQ(log, (std::vector<std::string>{"owner", "c", "b", "b1", "a"}));
}

TEST(Component, AComponentFreedFirstLeavesItsOwner)
{
    std::vector<std::string> log;
    {
        LoggedComponent owner(nullptr, "owner", log);
        new LoggedComponent(&owner, "a", log);
        auto* b = new LoggedComponent(&owner, "b", log);
        new LoggedComponent(&owner, "c", log);
        // Taking b out moves c from index 2 to 1. The owner must also forget the pointer, or it
        // would free b a second time when the block ends.
        delete b;
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(owner.FindComponent("b"), nullptr);
        EXPECT_EQ(owner.Components(1)->Name(), "c");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"b", "owner", "c", "a"}));
}

TEST(Control, AParentFreesTheControlsItOwnsWithTheirWindows)
{
    auto* panel = new TPanel(nullptr);
    auto* button = new TButton(panel);
    button->SetParent(panel);
    // A QPointer turns null when its widget is destroyed, so it can still be asked after the panel
    // is gone.
    const QPointer<QWidget> window = button->Widget();
    EXPECT_EQ(window->parentWidget(), panel->Widget());
    EXPECT_EQ(panel->ControlCount(), 1);
    delete panel;
    EXPECT_TRUE(window.isNull());
}

// Qt destroys child widgets along with their parent widget, so the panel has to detach the windows
// of controls owned by the keeper before its own window goes. Only direct children are detached;
// the button stays inside the inner panel.
TEST(Control, FreeingAParentLeavesControlsOwnedElsewhereAlive)
{
    TComponent keeper(nullptr);
    auto* panel = new TPanel(nullptr);
    auto* inner = new TPanel(&keeper);
    inner->SetParent(panel);
    auto* button = new TButton(&keeper);
    button->SetParent(inner);
    auto* sibling = new TButton(&keeper);
    sibling->SetParent(panel);
    const QPointer<QWidget> innerWindow = inner->Widget();
    const QPointer<QWidget> buttonWindow = button->Widget();

    delete panel;
    EXPECT_EQ(inner->Parent(), nullptr);
    EXPECT_EQ(sibling->Parent(), nullptr);
    ASSERT_FALSE(innerWindow.isNull());
    EXPECT_EQ(innerWindow->parentWidget(), nullptr);
    // A widget without a parent is a window of its own, so it must not be left showing.
    EXPECT_FALSE(innerWindow->isVisible());
    ASSERT_FALSE(buttonWindow.isNull());
    EXPECT_EQ(button->Parent(), inner) << "the grandchild stays on its own parent";
    EXPECT_EQ(buttonWindow->parentWidget(), innerWindow);

    // They go on working, and the keeper frees them later.
    sibling->SetBounds(1, 2, 30, 40);
    EXPECT_EQ(sibling->Widget()->geometry(), QRect(1, 2, 30, 40));
    // The parent is already null here, and setting it again must not cost the inner panel its
    // button.
    inner->SetParent(nullptr);
    EXPECT_EQ(inner->ControlCount(), 1);
}

TEST(Control, FreeingAChildTakesItOffItsParent)
{
    TPanel panel(nullptr);
    // These buttons have no owner, so the test deletes them itself.
    auto* a = new TButton(nullptr);
    a->SetParent(&panel);
    auto* b = new TButton(nullptr);
    b->SetParent(&panel);
    delete a;
    ASSERT_EQ(panel.ControlCount(), 1);
    EXPECT_EQ(panel.Controls(0), b);
    // Both the child list and the tab order close up, so b moves from 1 to 0 in each.
    EXPECT_EQ(b->TabOrder(), 0);
    delete b;
    EXPECT_EQ(panel.ControlCount(), 0);
}
