// The cases that only Wayland has: the window is a native one of the xdg shell, named and
// matched to its desktop entry, and sway places it, so where it stands is not checked here.

#include "EndToEndFixture.h"

#include <QJsonObject>

namespace {

using WaylandTest = EndToEndTest<WaylandDesktop>;

} // namespace

TEST_F(WaylandTest, WindowIsNativeWithItsTitleIdAndSize)
{
    PutPicture(run, MakePattern(FirstPictureSize, 1));
    desktop->Start(run);
    const QJsonObject window = desktop->Window();
    EXPECT_EQ(window.value("shell").toString().toStdString(), "xdg_shell") << "not a native Wayland window";
    EXPECT_EQ(window.value("name").toString().toStdString(), Title);
    EXPECT_EQ(window.value("app_id").toString().toStdString(), PROJECT1_APP_ID) << "not matched to its desktop entry";
    EXPECT_EQ(desktop->ClientOnScreen().size(), Layout::ClientSize);
}
