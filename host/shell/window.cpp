/*
 * Wraps one GTK window around the web view and turns GTK's events into a state that can be saved
 * and put back. Configure and window-state events update the tracked geometry and flags, then
 * restart one shared timer that reports the change once things settle. `restore` seeds that
 * tracked state and `capture` reads it. Button presses on the view are remembered, so that the
 * page can later turn one into a move of the window.
 */
#include "window.hpp"

namespace qevo::shell {

GtkMainWindow::GtkMainWindow(GtkApplication* app, const WindowConfig& config, WebKitWebView* view)
    : m_window(GTK_WINDOW(gtk_application_window_new(app))), m_label(config.label)
{
    gtk_window_set_title(m_window, config.title.c_str());
    gtk_window_set_default_size(m_window, config.width, config.height);
    gtk_window_set_resizable(m_window, config.resizable);
    // GTK reads only the fields named by GDK_HINT_MIN_SIZE; the zeros in the rest of the struct
    // set no limit.
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // Gives `capture` a normal size even if the window is maximized before any geometry was
    // tracked.
    m_normal.width = config.width;
    m_normal.height = config.height;
    // The handlers below all return FALSE, so each event still reaches GTK's and WebKit's own
    // handling.
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
}

bool GtkMainWindow::unminimize()
{
    gtk_window_deiconify(m_window);
    return true;
}

bool GtkMainWindow::show()
{
    gtk_widget_show(GTK_WIDGET(m_window));
    return true;
}

bool GtkMainWindow::focus()
{
    // Presenting also raises the window and lets it take the foreground.
    gtk_window_present_with_time(m_window, GDK_CURRENT_TIME);
    return true;
}

bool GtkMainWindow::minimize()
{
    gtk_window_iconify(m_window);
    return true;
}

bool GtkMainWindow::hide()
{
    // Must come before the hide: `track_geometry` skips a window that is not visible.
    track_geometry();
    gtk_widget_hide(GTK_WIDGET(m_window));
    return true;
}

bool GtkMainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }

void GtkMainWindow::restore(const WindowState& state)
{
    if (state.width > 0 && state.height > 0) {
        gtk_window_resize(m_window, state.width, state.height);
        m_normal.width = state.width;
        m_normal.height = state.height;
    }
    // `m_normal` is set along with GTK because a maximized window is not tracked. A state saved as
    // 1200x800 and maximized is captured again as 1200x800 with the flag set, not with the size of
    // the screen.
    if (state.has_position) {
        gtk_window_move(m_window, state.x, state.y);
        m_normal.x = state.x;
        m_normal.y = state.y;
        m_normal.has_position = true;
    }
    gtk_window_set_decorated(m_window, state.decorated);
    if (state.maximized)
        gtk_window_maximize(m_window);
    if (state.fullscreen)
        gtk_window_fullscreen(m_window);
    // `visible` is not applied: the window is created visible, and a window hidden at the last
    // quit must not leave a new start without a window (only "--autostart" starts hidden).
}

WindowState GtkMainWindow::capture()
{
    // Without a window manager no configure event may have come yet; ask the window itself.
    track_geometry();
    WindowState state = m_normal;
    state.maximized = m_maximized;
    state.fullscreen = m_fullscreen;
    state.visible = is_visible();
    state.decorated = gtk_window_get_decorated(m_window);
    return state;
}

void GtkMainWindow::track_geometry()
{
    // In these states the current size is not the one to return to, so the last normal values
    // stay.
    if (!gtk_widget_get_visible(GTK_WIDGET(m_window)) || m_maximized || m_fullscreen)
        return;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(m_window, &width, &height);
    gtk_window_get_position(m_window, &x, &y);
    m_normal.width = width;
    m_normal.height = height;
    m_normal.x = x;
    m_normal.y = y;
    m_normal.has_position = true;
}

// Each call restarts the wait, so a burst of events ends in one callback: events at 0, 200 and 400
// ms are reported once, at about 900 ms.
void GtkMainWindow::schedule_state_changed()
{
    if (m_debounce)
        g_source_remove(m_debounce);
    m_debounce = g_timeout_add(
        500,
        [](gpointer self) -> gboolean {
            auto* window = static_cast<GtkMainWindow*>(self);
            // G_SOURCE_REMOVE destroys this source, so its id is dropped first; the next schedule
            // would otherwise try to remove a source that is gone.
            window->m_debounce = 0;
            if (window->m_on_state_changed)
                window->m_on_state_changed();
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean GtkMainWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    window->track_geometry();
    window->schedule_state_changed();
    return FALSE;
}

gboolean GtkMainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // Taken from the event, not from our own requests, so a change made through the window manager
    // counts too.
    window->m_maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    window->m_fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    window->schedule_state_changed();
    return FALSE;
}

gboolean GtkMainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto* window = static_cast<GtkMainWindow*>(self);
    // GTK starts a move from the original press, and `begin_move_drag` runs after this event is
    // over, so its button, root position and time are kept.
    window->m_last_press = {event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                            event->time};
    return FALSE;
}

gboolean GtkMainWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self)
{
    // A drag started from a press already released would glue the window to the pointer.
    auto* window = static_cast<GtkMainWindow*>(self);
    if (event->button == window->m_last_press.button)
        window->m_last_press.button = 0;
    return FALSE;
}

bool GtkMainWindow::begin_move_drag()
{
    if (!m_last_press.button)
        return false;
    gtk_window_begin_move_drag(m_window, static_cast<gint>(m_last_press.button), m_last_press.x_root,
                               m_last_press.y_root, m_last_press.time);
    // The drag takes the pointer, so its release never reaches the view: one press, one drag.
    m_last_press.button = 0;
    return true;
}

} // namespace qevo::shell
