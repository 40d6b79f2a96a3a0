#pragma once
// The window whose paint is running on this thread. A drawing call that cannot finish within the
// paint (a picture still being decoded) learns from it which window it serves and how to ask that
// window to paint again once it can.

#include <functional>

struct WindowPaint
{
    const void* Window = nullptr;  // the same for every paint of one window; null outside a paint
    std::function<void()> Repaint; // asks the window to paint again; call it on the thread that paints
};

namespace WindowPaintDetail {
inline thread_local const WindowPaint* current = nullptr;
} // namespace WindowPaintDetail

// The paint running on this thread, or none.
inline const WindowPaint* CurrentWindowPaint()
{
    return WindowPaintDetail::current;
}

// Makes Paint the one running on this thread for the scope's lifetime.
class WindowPaintScope
{
public:
    explicit WindowPaintScope(const WindowPaint& Paint) : FOuter(WindowPaintDetail::current)
    {
        WindowPaintDetail::current = &Paint;
    }
    ~WindowPaintScope() { WindowPaintDetail::current = FOuter; }
    WindowPaintScope(const WindowPaintScope&) = delete;
    WindowPaintScope& operator=(const WindowPaintScope&) = delete;

private:
    const WindowPaint* FOuter;
};
