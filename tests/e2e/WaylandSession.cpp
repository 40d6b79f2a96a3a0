/*
 * Starts a headless sway as an unprivileged user and drives it over two channels: a Wayland
 * connection of its own, which carries the virtual input and a short-lived probe window, and
 * sway's IPC socket, which answers questions about the window tree and runs commands. Construction
 * goes in a fixed order, since the sockets found while sway starts are what the connection and the
 * IPC need, and the probe needs both. Afterwards callers find a window by its process in the tree,
 * take its client area, and pass logical coordinates to the input and screenshot methods. Input
 * returns after a round trip, while window states are polled with a time limit.
 */
#include "WaylandSession.h"

#include "WaitUntil.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// Bounds each wait on its own, so the four waits of a slow start can add up to about two minutes.
// It also limits a run of grim. The error messages spell out 30 s in words and have to change with
// it.
constexpr auto StartTimeout = std::chrono::seconds(30);

// The unprivileged user sway runs as: nobody.
constexpr uid_t CompositorUser = 65534;
// Both ids serve twice, as the owner of the runtime folder and as the identity setpriv gives sway.
// The two uses must agree, as only the owner can enter the folder.
constexpr gid_t CompositorGroup = 65534;

// Searches of the tree recognise the probe by this id alone, so no program under test may use the
// same one.
const char* const ProbeAppId = "project1-e2e-probe";

// Timestamps of input events: milliseconds of a monotonic clock.
std::uint32_t Now()
{
    // The cut to 32 bits makes the value wrap after about 49.7 days of clock time. That is fine
    // for input events, whose times have no fixed starting point and matter only relative to each
    // other.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// A file in memory of `size` bytes, for keymaps and buffers; throws when it cannot be made.
int MemoryFile(const char* name, std::size_t size)
{
    // The name is just a label for debugging, so several files may share it. Close-on-exec keeps
    // the descriptor out of the programs the tests start.
    const int descriptor = memfd_create(name, MFD_CLOEXEC);
    // A new memory file is empty, and ftruncate gives it its length, filled with zeros. When
    // memfd_create fails, the short circuit skips ftruncate, so errno still tells of the first
    // failure.
    if (descriptor < 0 || ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        const int error = errno;
        if (descriptor >= 0)
            close(descriptor);
        throw std::runtime_error(std::string("memfd_create: ") + std::strerror(error));
    }
    // The caller owns the descriptor and has to close it.
    return descriptor;
}

// The first node of the tree, depth first over tiled and floating children, for which `match` holds.
std::optional<QJsonObject> FindNode(const QJsonObject& node, const std::function<bool(const QJsonObject&)>& match)
{
    // The node itself is tested before its children, so a parent wins over a match inside it. The
    // result is a copy, a snapshot that does not follow later changes in sway.
    if (match(node))
        return node;
    // sway lists floating windows apart from tiled ones. The session's rule makes windows float,
    // so a search of "nodes" alone would miss them.
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (auto found = FindNode(child.toObject(), match))
                return found;
    return std::nullopt;
}

} // namespace

// The session's own connection: the globals it binds, its virtual devices, and while sway starts
// the probe window.
struct WaylandSession::Client
{
    // Every pointer stays null until its object exists, which lets the destructor clean up after a
    // Connect or MakeDevices that threw halfway.
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* shell = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    // Objects go before the managers that made them, and the display goes last, since every other
    // object is a proxy that lives on its connection.
    ~Client()
    {
        if (keyboard != nullptr)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer != nullptr)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboardManager != nullptr)
            zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (pointerManager != nullptr)
            zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (shell != nullptr)
            xdg_wm_base_destroy(shell);
        if (seat != nullptr)
            wl_seat_destroy(seat);
        if (shm != nullptr)
            wl_shm_destroy(shm);
        if (compositor != nullptr)
            wl_compositor_destroy(compositor);
        if (registry != nullptr)
            wl_registry_destroy(registry);
        if (display != nullptr) {
            // The destroy requests above are only queued in the client. Flushing sends them before
            // the connection closes.
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    // Waits until sway has handled every request sent so far.
    void Roundtrip() const
    {
        // Besides waiting, this dispatches the events that have arrived, so the listeners run
        // inside this call. Code that waits for an event, such as the probe's first configure,
        // depends on that.
        if (wl_display_roundtrip(display) < 0)
            throw std::runtime_error(std::string("the connection to sway failed: ") +
                                     std::strerror(wl_display_get_error(display)));
    }

    // Called once for each global sway announces, during the round trip in Connect. Interfaces not
    // named here are passed over, and the fields of those sway does not offer stay null for
    // Connect to check.
    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version)
    {
        auto* self = static_cast<Client*>(data);
        // Binds at the lower of the offered version and the one this code is written for: an offer
        // of 6 with a limit of 4 gives 4, an offer of 3 gives 3. Asking for more than was offered
        // is a protocol error.
        auto bind = [&](const wl_interface& wanted, std::uint32_t upTo) {
            return wl_registry_bind(registry, name, &wanted, std::min(version, upTo));
        };
        if (std::strcmp(interface, wl_compositor_interface.name) == 0)
            self->compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0)
            self->shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
        else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat == nullptr)
            self->seat = static_cast<wl_seat*>(bind(wl_seat_interface, 1));
        else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
            self->shell = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 1));
        else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            self->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
                bind(zwlr_virtual_pointer_manager_v1_interface, 1));
        else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
            self->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    // Does nothing, but has to exist: libwayland calls listeners through the table, and an event
    // with a null entry aborts the process.
    static void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}
    // libwayland keeps the pointer to the table and does not copy it, so the listener tables are
    // static and outlive the objects they serve.
    static constexpr wl_registry_listener RegistryListener{Global, GlobalRemoved};

    // A compositor may take a client that leaves pings unanswered for hung. The answer is queued
    // when a round trip dispatches the ping.
    static void Ping(void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }
    static constexpr xdg_wm_base_listener ShellListener{Ping};

    void Connect(const std::filesystem::path& socket)
    {
        // The path is absolute, so libwayland uses it as it is and does not look in the
        // XDG_RUNTIME_DIR of the tests' own process.
        display = wl_display_connect(socket.c_str());
        if (display == nullptr)
            throw std::runtime_error("cannot connect to sway at " + socket.string());
        registry = wl_display_get_registry(display);
        // Has to come before the round trip, which is when the announcements are dispatched to
        // Global.
        wl_registry_add_listener(registry, &RegistryListener, this);
        // sway sends its list of globals ahead of the answer to the round trip, so after this one
        // call each global on offer has been seen and a null field means it is not there.
        Roundtrip();
        if (compositor == nullptr || shm == nullptr || seat == nullptr || shell == nullptr)
            throw std::runtime_error("sway offers no compositor, shared memory, seat or xdg shell");
        if (pointerManager == nullptr || keyboardManager == nullptr)
            throw std::runtime_error("sway offers no virtual pointer or virtual keyboard");
        xdg_wm_base_add_listener(shell, &ShellListener, this);
    }

    // A pointer and a keyboard on the seat from the start: the seat has both capabilities before
    // any program under test binds it, so no event is lost to a device still being announced.
    void MakeDevices()
    {
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);

        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        // The fields are rules, model, layout, variant and options. Null ones take xkbcommon's
        // defaults, while the layout is fixed so that a key code means the same key on any
        // machine.
        const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
        xkb_keymap* keymap = context != nullptr ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                                : nullptr;
        // Each step runs only if the one before gave a result, so the single null check below
        // covers a failure of any of the three. The text is a separate allocation, which is why
        // keymap and context can be released first.
        char* text = keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        if (text == nullptr)
            throw std::runtime_error("xkbcommon made no keymap for the us layout");
        // The terminating zero counts, since the keymap is handed over as a C string in shared
        // memory.
        const std::size_t size = std::strlen(text) + 1;
        const int file = MemoryFile("keymap", size);
        // A short write counts as failure too. The result is kept rather than thrown on at once,
        // so that the text and the descriptor are released on both paths.
        const bool written = write(file, text, size) == static_cast<ssize_t>(size);
        std::free(text);
        if (written)
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file,
                                           static_cast<std::uint32_t>(size));
        close(file); // the request carries a copy of it
        if (!written)
            throw std::runtime_error("cannot write the keymap");
        // Ensures sway has both devices and the keymap before the constructor goes on. The virtual
        // keyboard protocol forbids key events before a keymap is set.
        Roundtrip();
    }
};

// A window of one colour, which the probe shows until sway manages it.
struct Probe
{
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    // Set by Configure and polled by ShowProbe. Until it is true, no buffer may be attached to the
    // surface.
    bool configured = false;

    // Follows the order xdg shell demands: the toplevel before its xdg_surface, and that before
    // the wl_surface. It matters when ShowProbe throws, as this runs during unwinding, before the
    // constructor's handler closes the connection. After a normal run only the buffer is left to
    // destroy.
    ~Probe()
    {
        if (toplevel != nullptr)
            xdg_toplevel_destroy(toplevel);
        if (shellSurface != nullptr)
            xdg_surface_destroy(shellSurface);
        if (surface != nullptr)
            wl_surface_destroy(surface);
        if (buffer != nullptr)
            wl_buffer_destroy(buffer);
    }

    static void Configure(void* data, xdg_surface* shellSurface, std::uint32_t serial)
    {
        // The acknowledgement must reach sway before the commit that first shows a buffer. Sending
        // it here ensures that, as ShowProbe attaches the buffer only after seeing the flag.
        xdg_surface_ack_configure(shellSurface, serial);
        static_cast<Probe*>(data)->configured = true;
    }
    static constexpr xdg_surface_listener SurfaceListener{Configure};
    static void ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
    static void Close(void*, xdg_toplevel*) {}
    static void Bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
    static void Capabilities(void*, xdg_toplevel*, wl_array*) {}
    // The last two events belong to later versions of the protocol than the version 1 bound in
    // Global, so they do not arrive. Their entries only complete the table.
    static constexpr xdg_toplevel_listener ToplevelListener{ToplevelConfigure, Close, Bounds, Capabilities};
};

WaylandSession::WaylandSession(QSize logical, double outputScale, const std::filesystem::path& logs)
    : logicalSize(logical), scale(outputScale), logDirectory(logs)
{
    try {
        StartCompositor();
        client = std::make_unique<Client>();
        client->Connect(socket);
        client->MakeDevices();
        ShowProbe();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the runtime folder would stay
        // behind without this.
        Close();
        throw;
    }
}

WaylandSession::~WaylandSession()
{
    Close();
}

// Works from any stage of a start: resetting an empty pointer does nothing, and an empty path
// means no folder was made yet.
void WaylandSession::Close()
{
    // The connection goes first, while sway is still there to take the last requests, then sway,
    // and last the folder that holds its sockets.
    client.reset();
    compositor.reset();
    std::error_code ignored;
    // The overload with an error code reports failure without throwing a filesystem_error, which
    // would end the program if it left the destructor.
    if (!runtime.empty())
        std::filesystem::remove_all(runtime, ignored);
}

void WaylandSession::StartCompositor()
{
    // In the system's temporary folder, which the unprivileged user can pass through.
    runtime = MakeTemporaryFolder("project1-sway");
    // The owner has to be the user sway runs as, and mode 0700 is what the XDG rules ask of a
    // runtime folder.
    if (chown(runtime.c_str(), CompositorUser, CompositorGroup) != 0 || chmod(runtime.c_str(), 0700) != 0)
        throw std::runtime_error("cannot hand " + runtime.string() + " to the compositor's user: " + std::strerror(errno));

    const std::filesystem::path config = runtime / "config";
    ipcSocket = runtime / "sway-ipc.sock";
    {
        // The resolution is in screen pixels: a logical 1024x768 at scale 1.5 gives 1536x1152,
        // which sway divides by the scale again. Position 0 0 makes the output's corner the
        // origin, so tree coordinates, grim's regions and pointer positions all agree. The inner
        // block closes the file, and so writes it out, before sway starts.
        std::ofstream file(config);
        file << "xwayland disable\n"
             << "output HEADLESS-1 resolution " << std::lround(logicalSize.width() * scale) << "x"
             << std::lround(logicalSize.height() * scale) << " scale " << scale << " position 0 0\n"
             // Windows float at their own size, as on a stacking desktop; WaitUntilShown waits
             // for the border this gives them.
             << "for_window [app_id=\".*\"] floating enable, border normal\n"
             << "focus_follows_mouse no\n";
        if (!file)
            throw std::runtime_error("cannot write " + config.string());
    }
    // The file belongs to the user running the tests, not to sway's, so others need to be able to
    // read it.
    std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    // setpriv replaces itself with sway, so the process watched here is sway and not a wrapper
    // around it.
    compositor = std::make_unique<ChildProcess>(ChildProcess::Options{
        // setpriv's change of user clears the parent-death signal, which it then sets anew: should
        // the tests die, sway ends with them.
        .arguments = {"setpriv", "--reuid=" + std::to_string(CompositorUser), "--regid=" + std::to_string(CompositorGroup),
                      "--clear-groups", "--pdeathsig", "SIGKILL", "sway", "--config", config.string()},
        .environment = {{"XDG_RUNTIME_DIR", runtime.string()},
                        {"HOME", runtime.string()},
                        {"XDG_CONFIG_HOME", (runtime / "config-home").string()},
                        {"WLR_BACKENDS", "headless"},
                        {"WLR_LIBINPUT_NO_DEVICES", "1"},
                        {"WLR_RENDERER", "pixman"},
                        // Not nested in whatever display the tests themselves run under.
                        {"WAYLAND_DISPLAY", ""},
                        {"DISPLAY", ""},
                        // Where sway makes its IPC socket.
                        {"SWAYSOCK", ipcSocket.string()}},
        .workingDirectory = runtime,
        .outputFile = logDirectory / "sway.log",
        .inheritedDescriptors = {},
    });

    // sway makes its Wayland socket, the only one of that name in the runtime folder, and then its IPC socket.
    const bool listening = WaitUntil(StartTimeout, [&] {
        if (!compositor->Running())
            return false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
            const std::string name = entry.path().filename().string();
            // The type check matters because libwayland puts a lock file beside the socket whose
            // name starts the same way.
            if (entry.is_socket(error) && name.starts_with("wayland-"))
                socket = entry.path();
        }
        // The IPC socket comes second, so waiting for both means neither the connection nor Ipc
        // starts too early.
        return !socket.empty() && std::filesystem::is_socket(ipcSocket, error);
    });
    if (!listening)
        throw std::runtime_error("sway made no sockets within 30 s" + EndingAndLog(*compositor, logDirectory / "sway.log"));
}

void WaylandSession::ShowProbe()
{
    // Four bytes per pixel make a row of 64 * 4 = 256 bytes and a buffer of 256 * 48 = 12288.
    const int width = 64, height = 48, stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * height;
    Probe probe;
    {
        const int file = MemoryFile("probe", size);
        void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (pixels != MAP_FAILED) {
            // The same value in every byte gives a mid grey whatever the byte order, and the X
            // byte is ignored.
            std::memset(pixels, 0x80, size);
            munmap(pixels, size);
        }
        wl_shm_pool* pool = wl_shm_create_pool(client->shm, file, static_cast<std::int32_t>(size));
        probe.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
        // The buffer keeps the pool's memory in use, so the pool object can go at once.
        wl_shm_pool_destroy(pool);
        close(file);
    }
    probe.surface = wl_compositor_create_surface(client->compositor);
    probe.shellSurface = xdg_wm_base_get_xdg_surface(client->shell, probe.surface);
    // The listener holds the address of the local probe, so the probe must stay in place while
    // events can still arrive.
    xdg_surface_add_listener(probe.shellSurface, &Probe::SurfaceListener, &probe);
    probe.toplevel = xdg_surface_get_toplevel(probe.shellSurface);
    xdg_toplevel_add_listener(probe.toplevel, &Probe::ToplevelListener, &probe);
    xdg_toplevel_set_app_id(probe.toplevel, ProbeAppId);
    // This commit has no buffer on purpose: it asks sway for the first configure. Attaching a
    // buffer before that is acknowledged is a protocol error.
    wl_surface_commit(probe.surface);
    // The first configure comes before the window may show anything.
    const bool configured = WaitUntil(StartTimeout, [&] {
        client->Roundtrip();
        return probe.configured;
    });
    if (!configured)
        throw std::runtime_error("sway did not configure the probe window within 30 s");
    wl_surface_attach(probe.surface, probe.buffer, 0, 0);
    wl_surface_commit(probe.surface);
    client->Roundtrip();

    auto isProbe = [](const QJsonObject& node) { return node.value("app_id").toString() == ProbeAppId; };
    // Asks over IPC rather than the Wayland connection, because only the tree tells that sway has
    // taken the window in and made it visible.
    const bool managed = WaitUntil(StartTimeout, [&] {
        const auto found = FindNode(Tree(), isProbe);
        return found && found->value("visible").toBool();
    });
    if (!managed)
        throw std::runtime_error("sway did not show the probe window within 30 s; its log:\n" +
                                 ReadLog(logDirectory / "sway.log"));

    // Exchanging each pointer for null keeps the probe's destructor from destroying the same
    // object a second time.
    xdg_toplevel_destroy(std::exchange(probe.toplevel, nullptr));
    xdg_surface_destroy(std::exchange(probe.shellSurface, nullptr));
    wl_surface_destroy(std::exchange(probe.surface, nullptr));
    client->Roundtrip();
    // The constructor returns only once the probe has left the tree, so a test does not meet it as
    // an extra window.
    if (!WaitUntil(StartTimeout, [&] { return !FindNode(Tree(), isProbe); }))
        throw std::runtime_error("the probe window stayed in sway's tree for 30 s after it went");
}

std::string WaylandSession::Ipc(unsigned type, const std::string& payload) const
{
    // sway's IPC: the magic "i3-ipc", the payload's length and the message type in native byte
    // order, then the payload; replies have the same form.
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Closes the connection on every way out, including the throws below. Each call opens a
    // connection of its own, so no reply can be left over from an earlier one.
    struct Closer
    {
        int descriptor;
        ~Closer() { close(descriptor); }
    } closer{connection};
    // Limits each single send or receive to 30 s, so a sway that hangs makes a test fail rather
    // than wait for ever.
    const timeval limit{30, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = ipcSocket.string();
    // The comparison keeps room for the terminating zero, which the copy below includes. On Linux
    // the field has 108 bytes, so a path of 107 still fits.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("sway's IPC socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to sway's IPC socket: " + std::string(std::strerror(errno)));

    // A request for the tree has no payload and type 4, so the header is {0, 4} and the whole
    // message is 6 + 8 = 14 bytes.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    std::string message = "i3-ipc";
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    // A stream socket may take just part of the message, so sending goes on from where the last
    // call stopped. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would
    // kill the tests.
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t now = send(connection, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (now <= 0)
            throw std::runtime_error("cannot write to sway's IPC socket: " + std::string(std::strerror(errno)));
        sent += static_cast<std::size_t>(now);
    }
    // Reads exactly `count` bytes, joining partial reads. A result of 0 means sway closed the
    // connection early, a negative one an error or the time limit.
    auto receive = [&](std::size_t count) {
        std::string bytes(count, '\0');
        for (std::size_t got = 0; got < count;) {
            const ssize_t now = recv(connection, bytes.data() + got, count - got, 0);
            if (now <= 0)
                throw std::runtime_error("sway's IPC socket gave no full reply");
            got += static_cast<std::size_t>(now);
        }
        return bytes;
    };
    // The fixed 14 bytes come first, because only they tell how long the payload is.
    const std::string head = receive(6 + sizeof header);
    std::uint32_t replyHeader[2];
    std::memcpy(replyHeader, head.data() + 6, sizeof replyHeader);
    if (head.compare(0, 6, "i3-ipc") != 0 || replyHeader[1] != type)
        throw std::runtime_error("sway's IPC socket replied out of form");
    return receive(replyHeader[0]);
}

std::vector<std::pair<std::string, std::string>> WaylandSession::ClientEnvironment(
    const std::filesystem::path& runtimeFolder) const
{
    // The socket is named by its absolute path, so a client finds it although its XDG_RUNTIME_DIR
    // is a different folder from sway's.
    return {{"WAYLAND_DISPLAY", socket.string()},
            {"XDG_RUNTIME_DIR", runtimeFolder.string()},
            {"XDG_SESSION_TYPE", "wayland"},
            {"DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"QT_SCALE_FACTOR", "1"},
            {"SESSION_MANAGER", ""},
            {"NO_AT_BRIDGE", "1"}};
}

QJsonObject WaylandSession::Tree() const
{
    constexpr unsigned GetTree = 4;
    return QJsonDocument::fromJson(QByteArray::fromStdString(Ipc(GetTree, {}))).object();
}

std::optional<QJsonObject> WaylandSession::WindowOf(pid_t pid) const
{
    // Only containers count, tiled or floating, not outputs or workspaces. A node without a pid
    // reads as 0, which matches no real process.
    return FindNode(Tree(), [&](const QJsonObject& node) {
        const QString type = node.value("type").toString();
        return (type == "con" || type == "floating_con") && node.value("pid").toInt() == pid;
    });
}

QRect WaylandSession::ClientArea(const QJsonObject& window)
{
    // sway gives the container's place on the output and, relative to it, the window's.
    const QJsonObject outer = window.value("rect").toObject(), inner = window.value("window_rect").toObject();
    // For example, a container at (100, 80) with its window at (2, 25) inside it gives a client
    // area starting at (102, 105), with the window's own size.
    return QRect(outer.value("x").toInt() + inner.value("x").toInt(), outer.value("y").toInt() + inner.value("y").toInt(),
                 inner.value("width").toInt(), inner.value("height").toInt());
}

bool WaylandSession::WaitUntilShown(pid_t pid, std::chrono::milliseconds timeout) const
{
    // sway first shows a new window without a border, and moves it once when the session's rule
    // (see StartCompositor) gives it its title bar; from then on it stays where it is.
    return WaitUntil(timeout, [&] {
        // The tree is fetched anew at each poll, so a window that does not exist yet simply counts
        // as not shown.
        const auto window = WindowOf(pid);
        return window && window->value("visible").toBool() && window->value("border").toString() == "normal";
    });
}

void WaylandSession::Command(const std::string& commands) const
{
    constexpr unsigned RunCommand = 0;
    const std::string reply = Ipc(RunCommand, commands);
    // One message can hold several commands, and sway answers with a result for each. The check
    // comes after they have run, so those that succeeded are not undone by the throw.
    for (const QJsonValue result : QJsonDocument::fromJson(QByteArray::fromStdString(reply)).array())
        if (!result.toObject().value("success").toBool())
            throw std::runtime_error("sway refused \"" + commands + "\": " + reply);
}

QImage WaylandSession::Grab(const QRect& logical) const
{
    const std::filesystem::path file = logDirectory / "grab.ppm";
    std::error_code ignored;
    // Takes away the picture of an earlier call, which could otherwise pass for the new one. The
    // file name is fixed, so two calls must not run at once on the same log folder.
    std::filesystem::remove(file, ignored);
    // grim wants "x,y WxH": a rectangle of 300 by 200 at (10, 20) becomes "10,20 300x200".
    const std::string region = std::to_string(logical.x()) + "," + std::to_string(logical.y()) + " " +
                               std::to_string(logical.width()) + "x" + std::to_string(logical.height());
    ChildProcess grim(ChildProcess::Options{
        .arguments = {"grim", "-t", "ppm", "-g", region, file.string()},
        .environment = {{"WAYLAND_DISPLAY", socket.string()}},
        .workingDirectory = {},
        .outputFile = logDirectory / "grim.log",
        .inheritedDescriptors = {},
    });
    const auto ending = grim.WaitForExit(StartTimeout);
    // An empty result means grim was still running when the time was up. Being ended by a signal
    // counts as failure just like a nonzero code.
    if (!ending || !ending->exited || ending->code != 0)
        throw std::runtime_error("grim did not read the screen (" + (ending ? ending->Describe() : "still running") +
                                 "); its log:\n" + ReadLog(logDirectory / "grim.log"));
    QImage picture(QString::fromStdString(file.string()));
    if (picture.isNull())
        throw std::runtime_error("grim's picture cannot be read");
    // One fixed pixel format, so that callers can compare pictures whatever format the image
    // reader chose.
    return picture.convertToFormat(QImage::Format_RGB32);
}

void WaylandSession::MovePointer(QPoint logical) const
{
    // The position is sent as a fraction of the given extent, so (512, 384) of 1024 by 768 is the
    // middle of the output at any scale. The protocol's values are unsigned, so the point must not
    // have negative coordinates.
    zwlr_virtual_pointer_v1_motion_absolute(client->pointer, Now(), static_cast<std::uint32_t>(logical.x()),
                                            static_cast<std::uint32_t>(logical.y()),
                                            static_cast<std::uint32_t>(logicalSize.width()),
                                            static_cast<std::uint32_t>(logicalSize.height()));
    // A frame marks the end of the pointer events that belong together, so each step sends its
    // own.
    zwlr_virtual_pointer_v1_frame(client->pointer);
    client->Roundtrip();
}

// No pause between the steps: each round trip returns once sway has taken the event, and sway
// hands the program the pointer's entry, the press and the release in that order.
void WaylandSession::Click(QPoint logical) const
{
    MovePointer(logical);
    for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(client->pointer, Now(), BTN_LEFT, state);
        zwlr_virtual_pointer_v1_frame(client->pointer);
        client->Roundtrip();
    }
}

void WaylandSession::PressKey(unsigned evdevCode) const
{
    // The code is the kernel's, without the offset of 8 that XKB adds: KEY_TAB is 15 here, not 23.
    // No modifiers are sent, so the key acts unshifted.
    for (const auto state : {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED}) {
        zwp_virtual_keyboard_v1_key(client->keyboard, Now(), evdevCode, state);
        client->Roundtrip();
    }
}
