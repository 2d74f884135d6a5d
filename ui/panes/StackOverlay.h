#pragma once
// The user interface's parts of the stack node: the painter of the highlighted frame's outline
// and label, and the Shift-key query behind Refresh. InstallStackOverlay is called once at
// start-up. User-interface thread only.
class CDisplayBitmap;
struct SFrameOverlay;

void InstallStackOverlay();
// The outline in yellow anti-aliased lines, then the frame's name in yellow "Tahoma" (the
// fallback face where Tahoma is missing) turned by the overlay's escapement.
void PaintFrameOverlay(CDisplayBitmap& bitmap, const SFrameOverlay& overlay);
