#pragma once
// The window "main": a GtkWindow holding the web view, with its state tracked for saving.

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_config.hpp"
#include "lib/main_window.hpp"
#include "lib/window_state.hpp"

namespace qevo::shell {

class GtkMainWindow final : public MainWindow {
public:
    GtkMainWindow(GtkApplication* app, const WindowConfig& config, WebKitWebView* view);

    bool unminimize() override;
    bool show() override;
    bool focus() override;
    bool hide() override;
    bool minimize() override;
    [[nodiscard]] bool is_visible() const override;

    [[nodiscard]] GtkWindow* gtk_window() const { return m_window; }
    [[nodiscard]] const std::string& label() const { return m_label; }

    // The window-state plugin's two halves.
    void restore(const WindowState& state);
    [[nodiscard]] WindowState capture();
    // Called (debounced) after the window moved, resized or changed state.
    void set_on_state_changed(std::function<void()> callback) { m_on_state_changed = std::move(callback); }

    // Continues the button press the page is handling as a move of the window; false when no
    // button is held.
    bool begin_move_drag();

private:
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
    void track_geometry();
    void schedule_state_changed();

    GtkWindow* m_window;
    std::string m_label;
    WindowState m_normal; // size and position while neither maximized nor full screen
    bool m_maximized = false;
    bool m_fullscreen = false;
    guint m_debounce = 0;
    std::function<void()> m_on_state_changed;
    struct {
        guint button = 0;
        int x_root = 0;
        int y_root = 0;
        guint32 time = 0;
    } m_last_press;
};

} // namespace qevo::shell
