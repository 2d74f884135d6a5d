#pragma once
// Start-up of the program's core: fills the camera table (which also gives the image store its
// FITS loader), registers every node kind with the node factories and installs the image export
// (TIFF, FITS or PNG by the file name) behind SaveImageAs. The desktop program, the command line and tests call it once after the
// library has started, before any node is created or any workspace is read; later calls do
// nothing more.
//
// Threading: the first call must complete before other threads create or read nodes.
void InitStarloomCore();
