#pragma once
// The two modal dialogs of the user interface: the About dialog (the program's picture with
// the version line) and a node's properties sheet ("General": name, type, camera, exposure,
// the name editable; "FITS": the node's FITS header keywords). Their layouts are given in
// dialog units of the dialog font ("Tahoma" 8 points, with the style's fallback faces).
// Threading: the user-interface thread only.
#include <QRect>
#include <QWidget>
#include <functional>

class IImageNode;

// Dialog units to pixels: x by a quarter, y by an eighth of the dialog font's base units.
QRect DialogUnitsToPixels(int x, int y, int w, int h);
QSize DialogUnitsToPixels(int w, int h);

// Decodes the About picture (a CException when it is missing or damaged, before anything is
// shown), runs the About dialog over the main window and releases the picture.
void ShowAboutDialog(QWidget* mainWindow);
// The node's properties sheet, modal over the main window; nothing when node is null.
// `renamed` runs after a rename, to show the new name.
void ShowPropertiesSheet(QWidget* mainWindow, IImageNode* node, std::function<void()> renamed);
