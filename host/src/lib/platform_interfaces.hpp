#pragma once
// The small interfaces host/shell implements on the desktop and the tests fake in memory; each
// part's own interface header (credential store, notifier, tray, ...) sits beside this one.

#include "main_window.hpp"
