#include "framework/Form.h"

#include "framework/Events.h"
#include "framework/QtSupport.h"
#include "framework/WindowPlacement.h"
#include "framework/reader/Properties.h"
#include "framework/reader/Published.h"
#include "framework/X11Window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

// The window of a form: tells the form what the window system did to it.
class TForm::FormWidget : public QWidget
{
public:
    explicit FormWidget(TForm& Form)
        // Another client destroying the window counts as closing it.
        : FForm(&Form), FDestroyedWatch(*this, [this] {
              if (FForm)
                  FForm->WindowClosed();
          })
    {
    }

    // The form is going: events from here on are the window's own business.
    void Detach() { FForm = nullptr; }

protected:
    void showEvent(QShowEvent* Event) override
    {
        WatchWindow();
        // By now the native window exists, with the title as Qt writes it; it is not mapped yet.
        if (FForm)
            SetX11LegacyTitle(*this, FForm->Caption());
        QWidget::showEvent(Event);
    }

    void moveEvent(QMoveEvent* Event) override
    {
        QWidget::moveEvent(Event);
        if (FForm)
            FForm->WindowGeometryChanged();
    }

    void resizeEvent(QResizeEvent* Event) override
    {
        QWidget::resizeEvent(Event);
        if (FForm)
            FForm->WindowGeometryChanged();
    }

    void changeEvent(QEvent* Event) override
    {
        QWidget::changeEvent(Event);
        if (Event->type() != QEvent::WindowStateChange)
            return;
        // Restored from a minimised or maximised state: what shows again is painted again, unless
        // the window was hidden meanwhile, since its exposure paints it (or will).
        if (windowState() & Qt::WindowMinimized) {
            FExposedSinceMinimised = false;
            return;
        }
        const bool wasMinimised = static_cast<QWindowStateChangeEvent*>(Event)->oldState() & Qt::WindowMinimized;
        if (FForm && FExposed && !(wasMinimised && FExposedSinceMinimised))
            FForm->RepaintAll();
    }

    void closeEvent(QCloseEvent* Event) override
    {
        Event->accept();
        if (FForm)
            FForm->WindowClosed();
    }

    // Qt answers an expose of its window from the backing store, without painting; the form has
    // what was exposed painted anew, once for each exposure, so that controls compose their
    // picture from fresh data. On X11 a window that becomes exposed (first shown, mapped again,
    // restored) hears of it twice: from Qt as soon as the window is mapped, then from the X
    // server once it is viewable, which exposes the whole newly mapped window. That second one
    // is the same exposure, and the backing store already holds what the first had painted.
    // Any other expose of a window that stayed exposed (uncovered) is an exposure of its own.
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched != FWindow || Event->type() != QEvent::Expose)
            return false;
        const bool wasExposed = FExposed;
        FExposed = FWindow->isExposed();
        if (!FExposed) {
            FServerExposeDue = false;
            return false;
        }
        bool paint = true;
        if (!wasExposed) {
            FServerExposeDue = QGuiApplication::platformName() == QLatin1String("xcb");
            FExposedSinceMinimised = true;
        } else if (FServerExposeDue) {
            FServerExposeDue = false;
            paint = false;
        }
        if (FForm)
            FForm->WindowExposed(paint);
        return false;
    }

private:
    // The native window exists from the first show on; it is made anew when the flags change.
    void WatchWindow()
    {
        QWindow* window = windowHandle();
        if (!window || window == FWindow)
            return;
        if (FWindow)
            FWindow->removeEventFilter(this);
        FWindow = window;
        FWindow->installEventFilter(this);
        FExposed = window->isExposed();
        FServerExposeDue = false;
    }

    TForm* FForm;
    QPointer<QWindow> FWindow;
    TX11WindowDestroyedWatch FDestroyedWatch;
    bool FExposed = false;               // as the window's last expose said
    bool FServerExposeDue = false;       // the X server's expose of the newly mapped window is to come
    bool FExposedSinceMinimised = false; // it became exposed since it was last minimised
};

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, new FormWidget(*this))
{
    QWidget* window = Widget();
    window->setWindowFlags(WindowFlagsFor(FBorderIcons));
    // Which window's closing ends the program is the application's decision.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    SetBounds(0, 0, 320, 240);
    ColorChanged();
    FontChanged();
}

TForm::~TForm()
{
    if (auto* window = static_cast<FormWidget*>(Widget())) {
        window->Detach();
        window->hide();
    }
}

const TPropertyTable& TForm::ClassProperties()
{
    static const TPropertyTable table =
        TProperties<TForm>(&TWinControl::ClassProperties())
            .Text("Caption", &TForm::SetCaption)
            .Integer("ClientWidth", &TForm::SetClientWidth)
            .Integer("ClientHeight", &TForm::SetClientHeight)
            .Set<TBorderIcon>("BorderIcons", &TForm::SetBorderIcons,
                              {{"biSystemMenu", biSystemMenu},
                               {"biMinimize", biMinimize},
                               {"biMaximize", biMaximize}})
            .Enumeration<TPosition>("Position", &TForm::SetPosition,
                                    {{"poDesigned", poDesigned}, {"poMainFormCenter", poMainFormCenter}})
            .Boolean("OldCreateOrder", &TForm::SetOldCreateOrder)
            .Integer("PixelsPerInch", &TForm::SetPixelsPerInch)
            .Integer("TextHeight", &TForm::SetTextHeight)
            .Event("OnCreate", &TForm::SetOnCreate);
    return table;
}

const TPublishedTable& TForm::Published() const
{
    static const TPublishedTable table("TForm");
    return table;
}

const std::string& TForm::ClassName() const
{
    return Published().ClassName();
}

void TForm::SetCaption(const std::string& Value)
{
    FCaption = Value;
    Widget()->setWindowTitle(QString::fromStdString(Value));
    SetX11LegacyTitle(*Widget(), Value);
}

QSize TForm::FrameExtra() const
{
    return {FFrame.left() + FFrame.right(), FFrame.top() + FFrame.bottom()};
}

int TForm::ClientWidth() const
{
    return std::max(Width() - FrameExtra().width(), 0);
}

int TForm::ClientHeight() const
{
    return std::max(Height() - FrameExtra().height(), 0);
}

void TForm::SetClientWidth(int Value)
{
    SetBounds(Left(), Top(), std::max(Value, 0) + FrameExtra().width(), Height());
}

void TForm::SetClientHeight(int Value)
{
    SetBounds(Left(), Top(), Width(), std::max(Value, 0) + FrameExtra().height());
}

void TForm::SetBorderIcons(TBorderIcons Value)
{
    FBorderIcons = Value;
    QWidget* window = Widget();
    const bool shown = window->isVisible();
    window->setWindowFlags(WindowFlagsFor(Value)); // this hides a shown window
    if (shown)
        window->show();
}

void TForm::ApplyBounds()
{
    QWidget* window = Widget();
    if (!window)
        return;
    window->resize(ClientWidth(), ClientHeight());
    // A hidden form goes to its place when it is shown, as Position says.
    if (window->isVisible())
        window->move(Left(), Top());
}

void TForm::ColorChanged()
{
    QWidget* window = Widget();
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, ToQColor(Color()));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->update();
}

bool TForm::Visible() const
{
    return Widget() && Widget()->isVisible();
}

void TForm::SetVisible(bool Value)
{
    if (Value)
        Show();
    else
        Hide();
}

void TForm::Show()
{
    QWidget* window = Widget();
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
        return;
    }
    Place();
    FPlaceWhenFramed = FPosition == poMainFormCenter;
    window->show();
}

void TForm::Hide()
{
    Widget()->hide();
}

void TForm::Close()
{
    Widget()->close();
}

void TForm::DoCreate()
{
    DoEvent(FOnCreate, this);
}

void TForm::Place()
{
    QWidget* window = Widget();
    if (FPosition == poDesigned) {
        window->move(Left(), Top());
        return;
    }
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    QRect area = screen->geometry();
    const QPoint desktopTopLeft = screen->availableGeometry().topLeft();
    if (FMainForm && FMainForm->Visible())
        area = FMainForm->Widget()->frameGeometry();
    const QSize outer(ClientWidth() + FrameExtra().width(), ClientHeight() + FrameExtra().height());
    window->move(CenteredPosition(area, outer, desktopTopLeft));
}

void TForm::WindowGeometryChanged()
{
    const QWidget* window = Widget();
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    const bool framed = margins != FFrame;
    FFrame = margins;
    StoreBounds(frame.x(), frame.y(), frame.width(), frame.height());
    if (framed && FPlaceWhenFramed) {
        FPlaceWhenFramed = false;
        Place();
    }
}

void TForm::WindowExposed(bool Repaint)
{
    // By the first expose the window manager has framed the window.
    WindowGeometryChanged();
    FPlaceWhenFramed = false;
    if (Repaint)
        RepaintAll();
}

void TForm::WindowClosed()
{
    if (FOnWindowClosed)
        FOnWindowClosed();
}

void TForm::RepaintAll()
{
    QWidget* window = Widget();
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>())
        child->update();
}
