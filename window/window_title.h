#pragma once
// The window system's title of a window whose caption is empty.

class QWidget;

// Qt never hands the window system an empty title: it puts the application name in its place.
// On X11 both name properties are emptied again after Qt has written them; other window
// systems keep Qt's choice.
void ClearWindowSystemTitle(QWidget& window);
