// first_paint: how long a program takes from its start to the first moment a window of the X
// server shows a given picture, the way any program is measured that shows one picture:
//
//   first_paint --picture FILE --size WxH [--cpu N[,N...]] [--timeout SECONDS] [--interval-us U]
//               -- COMMAND [ARGUMENTS...]
//
// "Shows the picture" means: some top-level window, grabbed from the screen, holds at some
// place a W x H area whose 16 x 12 sample points differ from FILE smoothly scaled to W x H by at
// most 12 levels a channel on average (a blank or half-built window is far from that; two
// programs' scalings of the same picture are close). The clock starts right before the program
// is forked (on the cores given, when asked) and stops at the first poll that sees the picture; polls run
// back to back with U microseconds between them (500 unless told), so the picture is seen at
// most one poll late. The program is then ended, and first_paint waits until the picture has
// left the screen, so that runs do not see each other's windows (and fails when it never does).
//
// Prints one line: milliseconds to the picture, then the polls and what one cost. Exit status 0
// when the picture was seen, 1 when not within the timeout (10 s unless told), 2 on bad use.

#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point From, Clock::time_point To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

struct SamplePoint
{
    int X, Y;
    int Red, Green, Blue;
};

constexpr int GridColumns = 16;
constexpr int GridRows = 12;
constexpr int MeanTolerance = 12;

std::vector<SamplePoint> SamplePoints(const QImage& Reference)
{
    std::vector<SamplePoint> points;
    for (int row = 0; row < GridRows; ++row)
        for (int column = 0; column < GridColumns; ++column) {
            const int x = (2 * column + 1) * Reference.width() / (2 * GridColumns);
            const int y = (2 * row + 1) * Reference.height() / (2 * GridRows);
            const QRgb colour = Reference.pixel(x, y);
            points.push_back({x, y, qRed(colour), qGreen(colour), qBlue(colour)});
        }
    return points;
}

// The channels of a grabbed pixel: straight from the bytes for the usual 32-bit layout.
class Grab
{
public:
    explicit Grab(XImage* Image) : FImage(Image)
    {
        FDirect = Image->bits_per_pixel == 32 && Image->byte_order == LSBFirst && Image->red_mask == 0xFF0000 &&
                  Image->green_mask == 0xFF00 && Image->blue_mask == 0xFF;
    }
    ~Grab() { XDestroyImage(FImage); }
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;

    int Width() const { return FImage->width; }
    int Height() const { return FImage->height; }

    // Red, green and blue of the pixel, as 0xRRGGBB.
    unsigned long Pixel(int X, int Y) const
    {
        if (FDirect) {
            std::uint32_t value;
            std::memcpy(&value, FImage->data + static_cast<std::ptrdiff_t>(Y) * FImage->bytes_per_line + 4 * X, 4);
            return value & 0xFFFFFF;
        }
        const unsigned long value = XGetPixel(FImage, X, Y);
        const auto channel = [&](unsigned long Mask) {
            int shift = 0;
            while (Mask != 0 && (Mask & 1) == 0) {
                Mask >>= 1;
                ++shift;
            }
            return Mask == 0 ? 0ul : ((value >> shift) & Mask) * 255 / Mask;
        };
        return channel(FImage->red_mask) << 16 | channel(FImage->green_mask) << 8 | channel(FImage->blue_mask);
    }

private:
    XImage* FImage;
    bool FDirect = false;
};

// Whether the grabbed window shows the picture somewhere.
bool ShowsPicture(const Grab& Window, const std::vector<SamplePoint>& Points, int Width, int Height)
{
    const long limit = static_cast<long>(MeanTolerance) * 3 * static_cast<long>(Points.size());
    for (int top = 0; top + Height <= Window.Height(); ++top)
        for (int left = 0; left + Width <= Window.Width(); ++left) {
            long difference = 0;
            for (const SamplePoint& point : Points) {
                const unsigned long pixel = Window.Pixel(left + point.X, top + point.Y);
                difference += std::abs(static_cast<int>(pixel >> 16 & 0xFF) - point.Red) +
                              std::abs(static_cast<int>(pixel >> 8 & 0xFF) - point.Green) +
                              std::abs(static_cast<int>(pixel & 0xFF) - point.Blue);
                if (difference > limit)
                    break;
            }
            if (difference <= limit)
                return true;
        }
    return false;
}

// Windows come and go between two requests about them: a request about one that has gone fails,
// and the poll passes over it.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// Whether any top-level window large enough shows the picture now.
bool ScreenShowsPicture(Display* Connection, const std::vector<SamplePoint>& Points, int Width, int Height)
{
    const Window root = DefaultRootWindow(Connection);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(Connection, root, &rootReturn, &parent, &children, &count))
        return false;
    const int screenWidth = DisplayWidth(Connection, DefaultScreen(Connection));
    const int screenHeight = DisplayHeight(Connection, DefaultScreen(Connection));
    bool shown = false;
    for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(Connection, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.c_class != InputOutput)
            continue;
        // The part of the window on the screen, grabbed from the root: what is visible there.
        const int left = std::max(attributes.x, 0), top = std::max(attributes.y, 0);
        const int right = std::min(attributes.x + attributes.width + 2 * attributes.border_width, screenWidth);
        const int bottom = std::min(attributes.y + attributes.height + 2 * attributes.border_width, screenHeight);
        if (right - left < Width || bottom - top < Height)
            continue;
        XImage* image = XGetImage(Connection, root, left, top, static_cast<unsigned>(right - left),
                                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (!image)
            continue;
        const Grab grab(image);
        shown = ShowsPicture(grab, Points, Width, Height);
    }
    if (children)
        XFree(children);
    return shown;
}

struct Options
{
    std::string Picture;
    int Width = 0, Height = 0;
    std::vector<int> Cpus; // the cores the program may run on; empty: any
    double TimeoutSeconds = 10;
    int IntervalMicroseconds = 500;
    std::vector<char*> Command;
};

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--") {
            ++at;
            break;
        }
        if (at + 1 >= argc)
            return std::nullopt;
        const char* value = argv[++at];
        if (option == "--picture")
            options.Picture = value;
        else if (option == "--size") {
            if (std::sscanf(value, "%dx%d", &options.Width, &options.Height) != 2)
                return std::nullopt;
        } else if (option == "--cpu") {
            for (const char* next = value; *next;) {
                char* end = nullptr;
                const long core = std::strtol(next, &end, 10);
                if (end == next || core < 0 || core >= CPU_SETSIZE || (*end != ',' && *end != '\0'))
                    return std::nullopt;
                options.Cpus.push_back(static_cast<int>(core));
                next = *end == ',' ? end + 1 : end;
            }
        }
        else if (option == "--timeout")
            options.TimeoutSeconds = std::atof(value);
        else if (option == "--interval-us")
            options.IntervalMicroseconds = std::atoi(value);
        else
            return std::nullopt;
    }
    for (; at < argc; ++at)
        options.Command.push_back(argv[at]);
    options.Command.push_back(nullptr);
    if (options.Picture.empty() || options.Width <= 0 || options.Height <= 0 || options.Command.size() < 2)
        return std::nullopt;
    return options;
}

// Starts the command in a process group of its own, on the core when one is given.
pid_t Start(const Options& Options)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    setpgid(0, 0);
    if (!Options.Cpus.empty()) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        for (const int core : Options.Cpus)
            CPU_SET(core, &cores);
        sched_setaffinity(0, sizeof cores, &cores);
    }
    execvp(Options.Command[0], Options.Command.data());
    std::perror(Options.Command[0]);
    _exit(127);
}

// Ends the program's whole process group: politely, then for sure.
void Stop(pid_t Child)
{
    kill(-Child, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(Child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(-Child, SIGKILL);
            waitpid(Child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-Child, SIGKILL); // anything it left behind
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s --picture FILE --size WxH [--cpu N[,N...]] [--timeout SECONDS] [--interval-us U] -- "
                     "COMMAND [ARGUMENTS...]\n",
                     argv[0]);
        return 2;
    }
    const QImage picture(QString::fromLocal8Bit(options->Picture.c_str()));
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", options->Picture.c_str());
        return 2;
    }
    const QImage reference = picture.convertToFormat(QImage::Format_RGB32)
                                 .scaled(options->Width, options->Height, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
    const std::vector<SamplePoint> points = SamplePoints(reference);
    Display* connection = XOpenDisplay(nullptr);
    if (!connection) {
        std::fprintf(stderr, "cannot open the display %s\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    XSetErrorHandler(IgnoreError);
    if (ScreenShowsPicture(connection, points, options->Width, options->Height)) {
        std::fprintf(stderr, "the picture is on the screen before the program starts\n");
        return 1;
    }

    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options->TimeoutSeconds));
    const Clock::time_point start = Clock::now();
    const pid_t child = Start(*options);
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    int polls = 0;
    double polling = 0, longest = 0;
    bool seen = false, ended = false;
    Clock::time_point seenAt;
    while (Clock::now() - start < timeout) {
        const Clock::time_point before = Clock::now();
        seen = ScreenShowsPicture(connection, points, options->Width, options->Height);
        const Clock::time_point after = Clock::now();
        ++polls;
        polling += MillisecondsBetween(before, after);
        longest = std::max(longest, MillisecondsBetween(before, after));
        if (seen) {
            seenAt = after;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(options->IntervalMicroseconds));
    }
    if (!ended)
        Stop(child);

    // The next run must start on a screen without the picture; the bound is only for a window
    // that never goes.
    const Clock::time_point leaving = Clock::now();
    bool left = false;
    while (!(left = !ScreenShowsPicture(connection, points, options->Width, options->Height)) &&
           Clock::now() - leaving < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    XCloseDisplay(connection);

    if (!left) {
        std::fprintf(stderr, "%s: the picture stayed on the screen 60 s after the program was ended\n",
                     options->Command[0]);
        return 1;
    }
    if (!seen) {
        std::fprintf(stderr, "%s: no picture on the screen within %.1f s%s\n", options->Command[0],
                     options->TimeoutSeconds, ended ? " (the program ended)" : "");
        return 1;
    }
    std::printf("%.2f ms to the picture; %d polls of %.3f ms on average, %.3f ms at most, %d us apart\n",
                MillisecondsBetween(start, seenAt), polls, polling / polls, longest, options->IntervalMicroseconds);
    return 0;
}
