#pragma once
// The window "main" as the host's rules see it; host/shell implements it over GTK.

namespace qevo {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Each step answers false when the desktop refused it; callers decide whether that matters.
    virtual bool unminimize() = 0;
    virtual bool show() = 0;
    virtual bool focus() = 0;
    virtual bool hide() = 0;
    virtual bool minimize() = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
};

// Unminimize, show, focus, in this order; a failed step does not stop the next. No window: nothing.
void show_main_window(MainWindow* window);

} // namespace qevo
