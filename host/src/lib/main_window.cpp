/*
 * Brings the main window forward, ignoring what each step answers.
 */
#include "main_window.hpp"

namespace qevo {

void show_main_window(MainWindow* window)
{
    if (!window)
        return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
}

} // namespace qevo
