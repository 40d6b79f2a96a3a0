#pragma once
// What a form's window needs on X11 beyond what Qt does for it. On any other platform (Wayland,
// offscreen) none of it does anything.

#include <QAbstractNativeEventFilter>

#include <functional>
#include <string>

class QWidget;

// Sets WM_NAME, the title that older tools read, to Title as UTF8_STRING. Qt writes it in the
// encoding of the locale, which under LANG=C leaves UTF-8 bytes typed as Latin-1 text.
// _NET_WM_NAME, which Qt writes as UTF-8 in every locale, stays as it is.
void SetX11LegacyTitle(const QWidget& Window, const std::string& Title);

// Tells when another client destroys a widget's native window (XDestroyWindow, as
// `xdotool windowclose` does): Qt itself does not notice and goes on as if the window were there.
class TX11WindowDestroyedWatch : public QAbstractNativeEventFilter
{
public:
    TX11WindowDestroyedWatch(const QWidget& Window, std::function<void()> Destroyed);
    ~TX11WindowDestroyedWatch() override;
    TX11WindowDestroyedWatch(const TX11WindowDestroyedWatch&) = delete;
    TX11WindowDestroyedWatch& operator=(const TX11WindowDestroyedWatch&) = delete;

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

private:
    const QWidget& FWindow;
    std::function<void()> FDestroyed;
};
