// The flat calls themselves: the session they need, the arguments they refuse, the objects they
// hand out and take back, and where a draw puts its pixels.

#include "GdiplusTesting.h"

#include <climits>
#include <functional>
#include <vector>

namespace {

// Every call, with arguments that are all valid or all null, as a table.
struct Call
{
    const char* name;
    // Gives the status of the call under test. An entry that makes an object also disposes of it,
    // so a table can be run without leaving anything alive.
    std::function<GpStatus()> run;
};

// Image and Graphics are only borrowed: the two disposal entries pass null, so running the table
// leaves the caller's objects alive. Callers without a session pass null for both.
std::vector<Call> EveryCall(GpImage* Image, GpGraphics* Graphics, HDC Context, const std::u16string& Path)
{
    // The lambdas that use the parameters capture by value because they outlive them. Callers pass
    // the temporary Utf16(path) inside a range-for header, where it can be gone before the first
    // entry runs; a capture by reference would then dangle.
    return {
        {"GdipLoadImageFromFile",
         [=] {
             // Starts as null so that the disposal below gets a null and not a stray pointer if a
             // refused load leaves it unwritten.
             GpImage* image = nullptr;
             const GpStatus status = GdipLoadImageFromFile(Path.c_str(), &image);
             // The result is dropped on purpose, since the entry reports how the load went.
             GdipDisposeImage(image);
             return status;
         }},
        {"GdipGetImageWidth", [=] { UINT w = 0; return GdipGetImageWidth(Image, &w); }},
        {"GdipGetImageHeight", [=] { UINT h = 0; return GdipGetImageHeight(Image, &h); }},
        {"GdipCreateFromHDC",
         [=] {
             GpGraphics* graphics = nullptr;
             const GpStatus status = GdipCreateFromHDC(Context, &graphics);
             GdipDeleteGraphics(graphics);
             return status;
         }},
        {"GdipDrawImageRectRectI",
         [=] {
             // A 4 x 4 part drawn at its own size, which fits both the 8 x 8 picture and the 8 x 8
             // surface used with this table.
             return GdipDrawImageRectRectI(Graphics, Image, 0, 0, 4, 4, 0, 0, 4, 4, UnitPixel, nullptr, nullptr,
                                           nullptr);
         }},
        {"GdipDisposeImage", [] { return GdipDisposeImage(nullptr); }},
        {"GdipDeleteGraphics", [] { return GdipDeleteGraphics(nullptr); }},
    };
}

} // namespace

// Uses no fixture because it starts and ends the sessions itself, and its first loop needs a
// process in which none is running.
TEST(GdiplusSession, EveryCallNeedsARunningSession)
{
    QTemporaryDir folder;
    // The picture really exists, so the load's refusal outside a session cannot be blamed on a
    // missing file.
    const std::string path = WritePicture(folder.path().toStdString(), "p.png", "png", 8, 8);
    QImage surface = WhiteSurface(8, 8);
    // The first member is a surface to draw on, the second a window's painter; a usable context
    // here sets one of them.
    DeviceContext context{&surface, nullptr};

    // Before any start-up, with arguments that would be valid, nothing works and nothing crashes.
    for (const Call& call : EveryCall(nullptr, nullptr, &context, Utf16(path)))
        EXPECT_EQ(call.run(), GdiplusNotInitialized) << call.name << " before start-up";

    const GdiplusStartupInput input;
    ULONG_PTR token = 0;
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    GpImage* image = nullptr;
    ASSERT_EQ(GdipLoadImageFromFile(Utf16(path).c_str(), &image), Ok);
    GpGraphics* graphics = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(&context, &graphics), Ok);
    // Asks only that the status is a different one, not that it is Ok: the disposal entries pass
    // null and get InvalidParameter even in a session.
    for (const Call& call : EveryCall(image, graphics, &context, Utf16(path)))
        EXPECT_NE(call.run(), GdiplusNotInitialized) << call.name << " in a session";
    // Both objects must go before the shut-down, after which the disposal calls answer
    // GdiplusNotInitialized like the rest.
    EXPECT_EQ(GdipDisposeImage(image), Ok);
    EXPECT_EQ(GdipDeleteGraphics(graphics), Ok);

    GdiplusShutdown(token);
    // Null handles again, as the real ones were disposed of above.
    for (const Call& call : EveryCall(nullptr, nullptr, &context, Utf16(path)))
        EXPECT_EQ(call.run(), GdiplusNotInitialized) << call.name << " after shut-down";
    GdiplusShutdown(token); // a second time: ignored

    // The library starts again after a shut-down.
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
    // Loads and draws a picture, so that the restart is shown to work and not merely reported as
    // Ok.
    EXPECT_EQ(LoadAndDraw(path, surface), Ok);
    GdiplusShutdown(token);
    EXPECT_EQ(LoadAndDraw(path, surface), GdiplusNotInitialized);
}

// The width of a null image serves as a probe throughout: InvalidParameter means that the library
// is running and looked at the argument, GdiplusNotInitialized that no session is left. No picture
// is needed.
TEST(GdiplusSession, NestedSessionsKeepTheLibraryRunningUntilTheLastEnds)
{
    const GdiplusStartupInput input;
    ULONG_PTR first = 0, second = 0;
    ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
    // Each start-up needs a token of its own, or a shut-down could not tell which session it ends.
    EXPECT_NE(first, second);
    UINT width = 0;
    // Differs from both tokens: 1 and 2, for example, would give 1003.
    GdiplusShutdown(second + first + 1000); // not a live token: ignored
    EXPECT_EQ(GdipGetImageWidth(nullptr, &width), InvalidParameter);
    // The older session ends first, which shows that sessions need not end in the reverse of their
    // starting order.
    GdiplusShutdown(first);
    EXPECT_EQ(GdipGetImageWidth(nullptr, &width), InvalidParameter);
    GdiplusShutdown(second);
    EXPECT_EQ(GdipGetImageWidth(nullptr, &width), GdiplusNotInitialized);
}

// Each refusal has its own cause: no place for the token, no input, an output argument, or a
// version that is not served. The probe after them shows that none of them counted as a start-up.
TEST(GdiplusSession, StartupRefusesWhatItCannotServe)
{
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    // Stands in the place of the output argument, where any pointer that is not null must be
    // refused.
    int hooks = 0;
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), InvalidParameter);
    EXPECT_EQ(GdiplusStartup(&token, &input, &hooks), InvalidParameter);
    // After the loop the input still holds version 3, so it cannot be used for a start-up that
    // should succeed.
    for (const UINT version : {0u, 2u, 3u}) {
        input.GdiplusVersion = version;
        EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion) << version;
    }
    UINT width = 0;
    EXPECT_EQ(GdipGetImageWidth(nullptr, &width), GdiplusNotInitialized) << "a refused start-up started a session";

    {
        // The session starts with this object and ends with it at the closing brace; the probe is
        // made once inside the block and once after it.
        const GdiplusSession session;
        EXPECT_EQ(session.Status(), Ok);
        EXPECT_EQ(GdipGetImageWidth(nullptr, &width), InvalidParameter);
    }
    EXPECT_EQ(GdipGetImageWidth(nullptr, &width), GdiplusNotInitialized) << "the session outlived its owner";
}

using GdiplusCalls = GdiplusTest;

// Every entry of the table leaves out one argument and keeps the others valid, so a refusal can be
// due only to what its name says. The second half looks at what a failed call writes to its out
// pointer.
TEST_F(GdiplusCalls, NullAndEmptyArgumentsAreInvalid)
{
    const std::string path = WritePicture(Folder(), "p.png", "png", 8, 8);
    const GpImagePtr image = Load(path);
    ASSERT_TRUE(image);
    QImage surface = WhiteSurface(8, 8);
    DeviceContext context{&surface, nullptr};
    GpGraphics* created = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(&context, &created), Ok);
    const GpGraphicsPtr graphics(created);
    // A context that exists but carries neither a surface nor a painter, as opposed to a null
    // context.
    DeviceContext nothing{nullptr, nullptr};
    UINT size = 0;
    const std::u16string empty;

    // Capturing by reference works here, unlike in EveryCall, because the table is run in this
    // function while everything it refers to is still alive.
    const Call cases[] = {
        {"load without an out pointer", [&] { return GdipLoadImageFromFile(Utf16(path).c_str(), nullptr); }},
        {"load without a path", [&] { GpImage* i = nullptr; return GdipLoadImageFromFile(nullptr, &i); }},
        {"load an empty path", [&] { GpImage* i = nullptr; return GdipLoadImageFromFile(empty.c_str(), &i); }},
        {"width of no image", [&] { return GdipGetImageWidth(nullptr, &size); }},
        {"width into nothing", [&] { return GdipGetImageWidth(image.get(), nullptr); }},
        {"height of no image", [&] { return GdipGetImageHeight(nullptr, &size); }},
        {"height into nothing", [&] { return GdipGetImageHeight(image.get(), nullptr); }},
        {"graphics of no context", [&] { GpGraphics* g = nullptr; return GdipCreateFromHDC(nullptr, &g); }},
        {"graphics of an empty context", [&] { GpGraphics* g = nullptr; return GdipCreateFromHDC(&nothing, &g); }},
        {"graphics into nothing", [&] { return GdipCreateFromHDC(&context, nullptr); }},
        {"draw on no graphics",
         [&] {
             return GdipDrawImageRectRectI(nullptr, image.get(), 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr,
                                           nullptr, nullptr);
         }},
        {"draw no image",
         [&] {
             return GdipDrawImageRectRectI(graphics.get(), nullptr, 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr,
                                           nullptr, nullptr);
         }},
        {"dispose of no image", [&] { return GdipDisposeImage(nullptr); }},
        {"delete no graphics", [&] { return GdipDeleteGraphics(nullptr); }},
    };
    for (const Call& call : cases)
        EXPECT_EQ(call.run(), InvalidParameter) << call.name;
    // Covers the two refused draws in the table, the only entries that could have reached the
    // surface.
    EXPECT_TRUE(AllWhite(surface));

    // A failed load leaves a null image behind, whatever the pointer held before.
    GpImage* image2 = image.get();
    // The pointer goes in holding a live handle, so the null seen afterwards must have been
    // written by the call. The image itself still belongs to its owner above.
    EXPECT_EQ(GdipLoadImageFromFile(empty.c_str(), &image2), InvalidParameter);
    EXPECT_EQ(image2, nullptr);
    GpImage* missing = image.get();
    EXPECT_EQ(GdipLoadImageFromFile(Utf16(Folder() + "/missing.jpg").c_str(), &missing), FileNotFound);
    EXPECT_EQ(missing, nullptr);
    // A missing folder must give the same status as a missing file in a folder that exists.
    GpImage* inMissingFolder = image.get();
    EXPECT_EQ(GdipLoadImageFromFile(Utf16(Folder() + "/none/p.png").c_str(), &inMissingFolder), FileNotFound);
    EXPECT_EQ(inMissingFolder, nullptr);
    // The same rule for graphics: the copy starts as a live handle and must come back null.
    GpGraphics* failedGraphics = graphics.get();
    EXPECT_EQ(GdipCreateFromHDC(&nothing, &failedGraphics), InvalidParameter);
    EXPECT_EQ(failedGraphics, nullptr);
}

// The cases share one surface and one graphics context. The draw at the end, with the same objects
// and valid arguments, shows that the refusals came from the arguments and did not spoil the
// context.
TEST_F(GdiplusCalls, DrawRefusesBadUnitsSizesAndOptions)
{
    const GpImagePtr image = Load(WritePicture(Folder(), "p.png", "png", 8, 8));
    ASSERT_TRUE(image);
    QImage surface = WhiteSurface(16, 16);
    DeviceContext context{&surface, nullptr};
    GpGraphics* created = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(&context, &created), Ok);
    const GpGraphicsPtr graphics(created);
    // Not a real attributes object, just a pointer that is not null. The draw must refuse it
    // without reading through it; a draw that came to support attributes would need a real one
    // here.
    const auto* attributes = reinterpret_cast<const GpImageAttributes*>(&surface);
    // A result other than zero tells the draw to give up. The lambda captures nothing, because
    // only such a lambda converts to a plain function pointer.
    const DrawImageAbort abandon = [](void*) -> BOOL { return 1; };
    int asked = 0;
    // With no captures to count in, it reaches the counter through the data pointer, which each
    // draw below sets to the address of asked.
    const DrawImageAbort count = [](void* Data) -> BOOL {
        ++*static_cast<int*>(Data);
        return 0;
    };

    struct Case
    {
        const char* name;
        // Both rectangles are x, y, width, height.
        INT dst[4];
        INT src[4];
        GpUnit unit;
        const GpImageAttributes* attributes;
        DrawImageAbort callback;
        GpStatus expected;
    };
    // Each case departs from a valid draw of 8 x 8 onto 16 x 16. A negative size starts at the far
    // edge, so {16, 0, -16, 16} spans the same square mirrored. The overflowing destination has
    // its right edge at 2147483637 + 100, which is 90 past INT_MAX. The one too large for memory
    // has 10^10 pixels, 40 GB at four bytes each, though its coordinates are in range.
    const Case cases[] = {
        {"world units", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitWorld, nullptr, nullptr, InvalidParameter},
        {"display units", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitDisplay, nullptr, nullptr, InvalidParameter},
        {"points", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitPoint, nullptr, nullptr, InvalidParameter},
        {"inches", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitInch, nullptr, nullptr, InvalidParameter},
        {"document units", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitDocument, nullptr, nullptr, InvalidParameter},
        {"millimetres", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitMillimeter, nullptr, nullptr, InvalidParameter},
        {"no destination width", {0, 0, 0, 16}, {0, 0, 8, 8}, UnitPixel, nullptr, nullptr, InvalidParameter},
        {"no destination height", {0, 0, 16, 0}, {0, 0, 8, 8}, UnitPixel, nullptr, nullptr, InvalidParameter},
        {"negative destination width", {16, 0, -16, 16}, {0, 0, 8, 8}, UnitPixel, nullptr, nullptr,
         InvalidParameter},
        {"negative destination height", {0, 16, 16, -16}, {0, 0, 8, 8}, UnitPixel, nullptr, nullptr,
         InvalidParameter},
        {"no source width", {0, 0, 16, 16}, {0, 0, 0, 8}, UnitPixel, nullptr, nullptr, InvalidParameter},
        {"no source height", {0, 0, 16, 16}, {0, 0, 8, 0}, UnitPixel, nullptr, nullptr, InvalidParameter},
        {"negative source width", {0, 0, 16, 16}, {8, 0, -8, 8}, UnitPixel, nullptr, nullptr, InvalidParameter},
        {"negative source height", {0, 0, 16, 16}, {0, 8, 8, -8}, UnitPixel, nullptr, nullptr, InvalidParameter},
        {"image attributes", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitPixel, attributes, nullptr, NotImplemented},
        {"abandoned by its callback", {0, 0, 16, 16}, {0, 0, 8, 8}, UnitPixel, nullptr, abandon, Aborted},
        {"destination past the coordinate range", {INT_MAX - 10, 0, 100, 16}, {0, 0, 8, 8}, UnitPixel, nullptr,
         nullptr, ValueOverflow},
        {"destination too large for memory", {0, 0, 100000, 100000}, {0, 0, 8, 8}, UnitPixel, nullptr, nullptr,
         OutOfMemory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GdipDrawImageRectRectI(graphics.get(), image.get(), c.dst[0], c.dst[1], c.dst[2], c.dst[3],
                                         c.src[0], c.src[1], c.src[2], c.src[3], c.unit, c.attributes, c.callback,
                                         &asked),
                  c.expected)
            << c.name;
        // Checked after every case, as the surface is shared and a later check could not tell
        // which case had drawn.
        EXPECT_TRUE(AllWhite(surface)) << c.name << " drew";
    }

    // A callback that lets the draw go on is asked, and the draw happens.
    EXPECT_EQ(GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 16, 16, 0, 0, 8, 8, UnitPixel, nullptr,
                                     count, &asked),
              Ok);
    // Still 0 before this draw, since no callback in the table touches the counter. How often a
    // draw asks is left open.
    EXPECT_GT(asked, 0);
    EXPECT_FALSE(AllWhite(surface));
}

// The counts are compared as absolute numbers, so the test relies on nothing being alive in the
// process when it begins.
TEST_F(GdiplusCalls, NoImageOrGraphicsOutlivesItsDisposal)
{
    const std::string path = WritePicture(Folder(), "p.jpg", "jpeg", 16, 16);
    QImage surface = WhiteSurface(16, 16);
    DeviceContext context{&surface, nullptr};
    {
        std::vector<GpImagePtr> images;
        for (int i = 0; i < 3; ++i)
            images.push_back(Load(path));
        GpGraphics* first = nullptr;
        GpGraphics* second = nullptr;
        ASSERT_EQ(GdipCreateFromHDC(&context, &first), Ok);
        ASSERT_EQ(GdipCreateFromHDC(&context, &second), Ok);
        EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 3);
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 2);

        // release gives up the handle without disposing of it, so the vector does not dispose of
        // it a second time at the end of the block.
        EXPECT_EQ(GdipDisposeImage(images[0].release()), Ok);
        EXPECT_EQ(GdipDeleteGraphics(first), Ok);
        EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 2);
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 1);
        // Handed to an owner only now, because the first context was deleted by hand to watch the
        // count fall from 2 to 1.
        const GpGraphicsPtr owned(second);
        // A draw, failed or not, leaves nothing of its own behind.
        EXPECT_EQ(DrawStretched(images[1].get(), surface), Ok);
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 1);
    }
    // By here the block has released the two remaining images and the second context.
    EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0);
    EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 0);

    // Failed loads count nothing.
    GpStatus status = Ok;
    EXPECT_FALSE(Load(WriteBadFile(Folder(), BadFile::Text), &status));
    EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0);
}

// Where the pixels of a draw land: the destination rectangle and nothing else, showing the
// source rectangle's part of the picture, in the proportions the two rectangles set.
TEST_F(GdiplusCalls, DrawMapsTheSourceRectangleOntoTheDestinationRectangle)
{
    // The halves meet at 20 and 15, so a source of {20, 0, 20, 15} is exactly the top-right
    // quadrant.
    constexpr int width = 40, height = 30;
    const GpImagePtr image = Load(WritePicture(Folder(), "p.png", "png", width, height));
    ASSERT_TRUE(image);

    struct Case
    {
        const char* name;
        QRect destination;
        QRect source;
    };
    // Some cases stretch the two directions by different factors: the one into a corner takes 40 /
    // 30 picture units a pixel across but 30 / 25 down. A mix-up of the axes would show there.
    const Case cases[] = {
        {"whole picture, stretched over all", {0, 0, 64, 48}, {0, 0, width, height}},
        {"whole picture into a corner", {30, 20, 30, 25}, {0, 0, width, height}},
        {"top-right quarter, enlarged", {0, 0, 64, 48}, {20, 0, 20, 15}},
        {"a middle strip across the halves", {8, 4, 48, 40}, {10, 5, 20, 20}},
        {"source hanging off the right and bottom", {0, 0, 64, 48}, {20, 15, 40, 30}},
        {"source hanging off the left and top", {0, 0, 64, 48}, {-20, -15, 40, 30}},
        {"destination partly off the surface", {-32, -24, 64, 48}, {0, 0, width, height}},
        {"source entirely off the picture", {0, 0, 64, 48}, {100, 100, 10, 10}},
    };
    for (const Case& c : cases) {
        // A new white surface for every case, because the pixels outside the destination are
        // checked for white as well.
        QImage surface = WhiteSurface(64, 48);
        EXPECT_EQ(Draw(image.get(), surface, c.destination, c.source), Ok) << c.name;
        // Each surface pixel's centre, taken back to picture coordinates, names what it must
        // show: a quadrant's colour, or white off the destination or off the picture. Pixels
        // within a pixel and a half of an edge are left out: smoothing blends them.
        const double scaleX = double(c.source.width()) / c.destination.width();
        const double scaleY = double(c.source.height()) / c.destination.height();
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) {
                // In the middle strip, surface column 34 has its centre at 34.5 and maps to 10 +
                // (34.5 - 8) * 20 / 48 = 21.04, just right of the picture's middle at 20.
                const double px = c.source.x() + (x + 0.5 - c.destination.x()) * scaleX;
                const double py = c.source.y() + (y + 0.5 - c.destination.y()) * scaleY;
                // The destination's two sides, then the picture's left side, middle and right side
                // carried to the surface by the inverse of the mapping above. For the top-right
                // quarter the scale is 20 / 64, which puts those three at -64, 0 and 64. The far
                // side is x plus width because QRect::right() is one less.
                const double edgesX[] = {double(c.destination.left()), double(c.destination.x() + c.destination.width()),
                                         c.destination.x() + (0 - c.source.x()) / scaleX,
                                         c.destination.x() + (width / 2.0 - c.source.x()) / scaleX,
                                         c.destination.x() + (width - c.source.x()) / scaleX};
                // The same five edges going down; QRect::bottom() would likewise be one short.
                const double edgesY[] = {double(c.destination.top()), double(c.destination.y() + c.destination.height()),
                                         c.destination.y() + (0 - c.source.y()) / scaleY,
                                         c.destination.y() + (height / 2.0 - c.source.y()) / scaleY,
                                         c.destination.y() + (height - c.source.y()) / scaleY};
                const auto nearEdge = [](double At, const double* Edges) {
                    // The arrays arrive as bare pointers, so this 5 must change together with the
                    // number of edges listed above.
                    for (int i = 0; i < 5; ++i)
                        if (std::abs(At - Edges[i]) < 1.5)
                            return true;
                    return false;
                };
                if (nearEdge(x + 0.5, edgesX) || nearEdge(y + 0.5, edgesY))
                    continue;
                const bool onDestination = c.destination.contains(x, y);
                // Half-open ranges: a position of exactly 40 across or 30 down is already off the
                // picture.
                const bool onPicture = px >= 0 && px < width && py >= 0 && py < height;
                // The index counts 0 and 1 along the top and 2 and 3 along the bottom, so a point
                // at 25, 20 gives 2 + 1 = 3, the bottom right.
                const QRgb expected = onDestination && onPicture
                                          ? QuadrantColours[(py < height / 2 ? 0 : 2) + (px < width / 2 ? 0 : 1)]
                                          : qRgb(255, 255, 255);
                // Stops the whole test at the first wrong pixel; a shifted draw could otherwise
                // report a great many of the surface's 3072.
                ASSERT_LE(ColourDistance(surface.pixel(x, y), expected), 1)
                    << c.name << " at " << x << "," << y;
            }
    }
}

// One reference serves three ways of drawing: a surface of 32 bits a pixel, one of 24 bits with
// blue first, and a painter already open on a window's image.
TEST_F(GdiplusCalls, DrawsThroughAWindowsPainterAndOnBothSurfaceLayouts)
{
    const std::string path = WritePicture(Folder(), "p.png", "png", 32, 24);
    const GpImagePtr image = Load(path);
    ASSERT_TRUE(image);
    const QImage expected = ReferenceDraw(path, QSize(48, 40));

    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_BGR888}) {
        QImage surface = WhiteSurface(48, 40, format);
        EXPECT_EQ(DrawStretched(image.get(), surface), Ok);
        // No tolerance here: the layout decides how a colour is stored, not which colour is drawn.
        EXPECT_EQ(Compare(surface, expected).Largest, 0) << "surface format " << format;
    }

    // A window's paint: the context carries the painter, and the draw goes through it.
    QImage window = WhiteSurface(48, 40);
    {
        QPainter painter(&window);
        // Only the painter is set, so the draw has no surface to fall back on.
        DeviceContext context{nullptr, &painter};
        GpGraphics* created = nullptr;
        ASSERT_EQ(GdipCreateFromHDC(&context, &created), Ok);
        const GpGraphicsPtr graphics(created);
        EXPECT_EQ(GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 48, 40, 0, 0, 32, 24, UnitPixel,
                                         nullptr, nullptr, nullptr),
                  Ok);
        // SourceOver is the mode a new QPainter starts with. The painter belongs to the caller,
        // who may go on painting with it after the draw.
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver) << "painter state leaked";
    }
    // Compared after the block so that the painter has finished with the image.
    EXPECT_EQ(Compare(window, expected).Largest, 0);
}

TEST_F(GdiplusCalls, DrawFailsOnASurfaceThatCannotBePainted)
{
    const GpImagePtr image = Load(WritePicture(Folder(), "p.png", "png", 8, 8));
    ASSERT_TRUE(image);

    // A null QImage, with no size and no pixels. The context still points at an image, so the
    // fault shows only when something is to be painted.
    QImage none;
    EXPECT_EQ(Draw(image.get(), none, QRect(0, 0, 8, 8), QRect(0, 0, 8, 8)), WrongState);

    // Another painter is at work on the surface.
    QImage busy = WhiteSurface(8, 8);
    {
        // Qt lets one painter at a time work on an image, so the draw cannot open its own while
        // this one lives. The block ends it before the surface is read.
        QPainter other(&busy);
        EXPECT_EQ(DrawStretched(image.get(), busy), ObjectBusy);
    }
    EXPECT_TRUE(AllWhite(busy));

    // A window's painter that is not painting.
    QPainter idle;
    // The painter was made without a device and so is not active, although the pointer to it is
    // valid.
    DeviceContext context{nullptr, &idle};
    GpGraphics* created = nullptr;
    // Creating the graphics succeeds even so; the painter's state counts only once a draw needs
    // it, which is why the failure is expected from the draw below.
    ASSERT_EQ(GdipCreateFromHDC(&context, &created), Ok);
    const GpGraphicsPtr graphics(created);
    EXPECT_EQ(GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 8, 8, 0, 0, 8, 8, UnitPixel, nullptr,
                                     nullptr, nullptr),
              WrongState);
}
